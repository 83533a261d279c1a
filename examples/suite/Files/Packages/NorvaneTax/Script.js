// Hooks of the base product. AppPath is the package's unpack folder, which is
// still empty in Start and already cleared again in Finish.
function Start(operation) {
  // The declaration program must not run while its files change.
  KillProcess('NvTax.exe');
}

function Finish(operation) {
  if (operation == 'uninstall') {
    InfoMsg('诺瓦税务申报系统已卸载。您的个人设置 Config\\UserSettings.ini 保留在安装目录中。');
  }
}
