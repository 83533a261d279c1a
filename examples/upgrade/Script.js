// Hooks of the whole upgrade. AppPath is the upgrade set's own folder.
function Start(operation) {
  // The suite's programs keep their files open: end them before their files
  // are replaced.
  KillProcess('NvTax.exe');
  KillProcess('NvTools.exe');
  KillProcess('NvInvoice.exe');
}

function Finish(operation) {
}
