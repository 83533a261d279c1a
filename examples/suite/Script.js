// Hooks of the whole run. AppPath is the installer's own folder, so the
// relative names below are files of the shipped set.
function Start(operation) {
  if (!FileExists('Files\\Syscfg.ini')) {
    InfoMsg('安装程序缺少 Files\\Syscfg.ini，请重新获取完整的安装包。');
  }
  // The suite's programs keep their files open: end them before their files
  // are replaced or removed.
  KillProcess('NvTax.exe');
  KillProcess('NvTools.exe');
  KillProcess('NvInvoice.exe');
}

function Finish(operation) {
  if (operation == 'install') {
    CreateShortCut('Readme.txt', '诺瓦税务 安装说明', '诺瓦税务 套件', '', '');
  } else if (operation == 'uninstall') {
    DelShortCut('诺瓦税务 安装说明', '诺瓦税务 套件');
  }
}
