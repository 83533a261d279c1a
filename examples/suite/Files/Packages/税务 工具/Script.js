// Hooks of the tool box. The library is reached as TScriptLib and by bare
// names, in any letter case.
function Start(operation) {
  TScriptLib.killProcess('NvTools.exe');
}

function Finish(operation) {
  if (operation == 'install') {
    infomsg('诺瓦税务工具箱已安装，可从开始菜单“诺瓦税务 套件”中打开。');
  }
}
