#!/usr/bin/python3
"""Drives the installer's wizard through the accessibility bus, as a screen
reader or a UI automation tool would: finds controls by role and name and
presses them. Runs inside run_atspi.sh (Xvfb, a D-Bus session and the AT-SPI
bus).

  wizard_atspi.py --install <Install program> [--stories install,repair,uninstall,close,...]
                  [--screens <folder>] [--bin <folder of nvreg>] [--copy-set]
                  [--upgrade-set <folder of an upgrade package set>]

With --copy-set the package set beside Install is first copied into the
machine prefix (NORVANE_PREFIX) as a user would download it, and run from
there. After each story the installed files and the registry are checked
(with --bin). Prints one line per step; exits 0 when every story reached its
finish page and the program ended with exit code 255 each time.

"uninstall-one" chooses 卸载, ticks the tool box alone on the custom
uninstall page by Toggle on its row and uninstalls it; the base product
stays.

"close-mid-install" (on a prefix where nothing is installed yet, with
--copy-set and --bin) enlarges the tool box's archive in the copied set,
starts the fast install, closes the window as a window manager does once the
base product's program is in place and answers the question 确定; then no
work folder may be left, and running the uninstall entries the run
registered must remove what it wrote.

The upgrade window's stories start the Install of --upgrade-set (copied into
the prefix with --copy-set) with "ZelUpdate": "install-silent" installs the
set first without a window; "upgrade" upgrades the installation through the
window and checks the refreshed rows; "look-local" and "look-device" show the
window, check its mode and close it; "plug-device" makes the device of
--device (an nvpack device description) and plugs it in."""
import argparse
import os
import shutil
import subprocess
import sys
import time
import zipfile

import pyatspi

PRESS_TIMEOUT = 20
RUN_TIMEOUT = 240


def log(*a):
    print("wizard:", *a, flush=True)


def app_of(proc):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app and app.get_process_id() == proc.pid:
                return app
        except Exception:
            pass
    return None


def walk(node, depth=0):
    if node is None or depth > 40:
        return
    yield node
    try:
        count = node.childCount
    except Exception:
        return
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        yield from walk(child, depth + 1)


def showing(node):
    try:
        return node.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def find(app, name, role=None, prefix=False):
    for node in walk(app):
        try:
            n = node.name or ""
            if (n.startswith(name) if prefix else n == name) and showing(node):
                if role is None or node.getRole() == role:
                    return node
        except Exception:
            continue
    return None


def wait_for(proc, name, role=None, prefix=False, timeout=PRESS_TIMEOUT, on_dialog=None):
    end = time.time() + timeout
    while time.time() < end:
        if proc.poll() is not None:
            raise SystemExit(f"wizard: the program ended ({proc.returncode}) while waiting for {name}")
        app = app_of(proc)
        if app is not None:
            node = find(app, name, role, prefix)
            if node is not None:
                return node
            if on_dialog:
                on_dialog(app)
        time.sleep(0.2)
    raise SystemExit(f"wizard: no control named {name!r} appeared")


def press(node):
    action = node.queryAction()
    for i in range(action.nActions):
        if action.getName(i) in ("press", "click", "Press", "SetFocus") or i == action.nActions - 1:
            action.doAction(i)
            return
    action.doAction(0)


def do_action(node, name):
    """Runs the named action of a control (a screen reader's "Toggle")."""
    action = node.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    for i, n in enumerate(names):
        if n.lower() == name.lower():
            action.doAction(i)
            return
    raise SystemExit(f"wizard: {node.name!r} has no action {name!r}, only {names}")


def checked(node):
    return node.getState().contains(pyatspi.STATE_CHECKED)


def wm_close(proc):
    """Asks the wizard's window to close as a window manager does (Alt-F4, a
    title bar's cross): the WM_DELETE_WINDOW message of the X protocol."""
    import ctypes
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True, errors="replace").stdout
    windows = [int(line.split()[0], 16) for line in tree.splitlines()
               if "620x420" in line and line.strip().startswith("0x")]
    if not windows:
        raise SystemExit("wizard: no 620 x 420 window to close")
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]

    for window in windows:
        event = ClientMessage()
        event.type = 33  # ClientMessage
        event.window = window
        event.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.format = 32
        event.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
    x11.XFlush(display)
    x11.XCloseDisplay(display)
    log("window manager's close sent")


def answer_close_question(proc, answer):
    """The close question "确定退出安装吗？", answered 确定 or 取消."""
    dialog = None
    end = time.time() + PRESS_TIMEOUT
    while dialog is None and time.time() < end:
        dialog = find(app_of(proc), "确认信息") if app_of(proc) else None
        time.sleep(0.1)
    if dialog is None:
        raise SystemExit("wizard: the window manager's close asked no question")
    if not any((n.name or "").strip() == "确定退出安装吗？" for n in walk(dialog)):
        raise SystemExit("wizard: another question: " + " | ".join(n.name for n in walk(dialog) if n.name))
    press(find(dialog, answer, pyatspi.ROLE_PUSH_BUTTON, prefix=True))
    log("close question answered", answer)


def choose_uninstall(proc):
    """The repair page's "卸载" chosen as a screen reader does, by Toggle on
    its radio button: "修复" gives way and the main button follows."""
    do_action(wait_for(proc, "卸载", pyatspi.ROLE_RADIO_BUTTON), "Toggle")
    quick = wait_for(proc, "立即卸载", pyatspi.ROLE_PUSH_BUTTON)
    app = app_of(proc)
    if checked(find(app, "修复", pyatspi.ROLE_RADIO_BUTTON)) or not checked(find(app, "卸载", pyatspi.ROLE_RADIO_BUTTON)):
        raise SystemExit("wizard: after Toggle on 卸载 both or neither choice is ticked")
    log("uninstall chosen by Toggle")
    return quick


def answer_info_boxes(app):
    """Confirms an information box (the completion message) when one shows;
    an error box ends the story with its text."""
    dialog = find(app, "错误信息")
    if dialog is not None:
        texts = [n.name for n in walk(dialog) if n.name]
        raise SystemExit("wizard: error box: " + " | ".join(texts))
    dialog = find(app, "提示信息")
    if dialog is not None:
        ok = find(dialog, "确定", pyatspi.ROLE_PUSH_BUTTON, prefix=True)
        if ok is not None:
            log("confirming the information box")
            time.sleep(0.3)
            SHOTS[0].take("information-box")
            press(ok)


def fake_input(action):
    """Runs action(display, x11, xtst) on the X server as a person's mouse or
    keyboard would (the XTEST extension)."""
    import ctypes
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    xtst = ctypes.cdll.LoadLibrary("libXtst.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x11.XStringToKeysym.restype = ctypes.c_ulong
    x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
    xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    display = x11.XOpenDisplay(None)
    action(display, x11, xtst)
    x11.XFlush(display)
    x11.XCloseDisplay(display)


def move_pointer(x, y):
    fake_input(lambda d, x11, xtst: xtst.XTestFakeMotionEvent(d, -1, int(x), int(y), 0))


def press_key(name):
    def key(d, x11, xtst):
        code = x11.XKeysymToKeycode(d, x11.XStringToKeysym(name.encode()))
        xtst.XTestFakeKeyEvent(d, code, 1, 0)
        xtst.XTestFakeKeyEvent(d, code, 0, 0)
    fake_input(key)


def screen_extents(node):
    """A control's place on the screen in the screen's pixels: the bus gives
    it in the program's own units, which QT_SCALE_FACTOR enlarges."""
    scale = float(os.environ.get("QT_SCALE_FACTOR", "1"))
    return [round(v * scale) for v in node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)]


def centre(node):
    x, y, w, h = screen_extents(node)
    return x + w // 2, y + h // 2


def tour(proc, shots):
    """The looks a person meets besides the pages, for screenshots: the
    repair-or-uninstall choice, the focus ring after Tab, the installed mark's
    balloon (a framed box without a compositing manager), the folder picker
    of the custom page; then the close question. Needs an installation."""
    quick = choose_uninstall(proc)
    move_pointer(*centre(quick))
    time.sleep(0.3)
    shots.take("tour-uninstall-choice")
    press_key("Tab")
    time.sleep(0.4)
    shots.take("tour-focus-ring")
    press(wait_for(proc, "自定义卸载", pyatspi.ROLE_PUSH_BUTTON))
    wait_for(proc, "请选择要卸载的产品", None)
    time.sleep(0.4)
    mark = wait_for(proc, "已安装", None)
    x, y = centre(mark)
    move_pointer(x - 40, y)
    time.sleep(0.1)
    move_pointer(x, y)
    time.sleep(0.6)
    shots.take("tour-installed-balloon")
    move_pointer(x - 200, y)
    press(wait_for(proc, "更改", pyatspi.ROLE_PUSH_BUTTON))
    picker = wait_for(proc, "新建文件夹", pyatspi.ROLE_PUSH_BUTTON, prefix=True)
    time.sleep(0.6)
    x, y, w, h = screen_extents(picker.parent)
    shots.take("tour-folder-picker", f"{w}x{h}+{x}+{y}")
    press(find(picker.parent, "取消", pyatspi.ROLE_PUSH_BUTTON))
    press(wait_for(proc, "<<返回", pyatspi.ROLE_PUSH_BUTTON))
    wait_for(proc, "立即卸载", pyatspi.ROLE_PUSH_BUTTON)
    close_window(proc, shots)


class Shots:
    def __init__(self, folder):
        self.folder = folder
        self.n = 0
        if folder:
            os.makedirs(folder, exist_ok=True)
            # Screens of an earlier run in the same folder keep their numbers.
            self.n = len([f for f in os.listdir(folder) if f.endswith(".png")])

    def take(self, name, geometry=None):
        if not self.folder:
            return
        self.n += 1
        path = os.path.join(self.folder, f"{self.n:02d}-{name}.png")
        # The wizard sits in the middle of the screen; cut out its 620 × 420.
        geometry = geometry or window_geometry()
        cmd = ["import", "-window", "root"]
        if geometry:
            cmd += ["-crop", geometry]
        cmd.append(path)
        subprocess.run(cmd, check=False)
        log("screenshot", path)


def window_geometry():
    return os.environ.get("NV_WIZARD_CROP")


SHOTS = [None]  # the run's screenshots, for the boxes a story confirms on the way
PRODUCT_FILE = "drive_c/Program Files/Norvane/NorvaneTax/NvTax.exe"
PRODUCT_KEY = "HKEY_CURRENT_USER\\Software\\Norvane\\NorvaneTax"
TOOLS_NAME = "诺瓦税务工具箱"
TOOLS_FILE = "drive_c/Program Files/Norvane/NorvaneTax/NvTools.exe"
TOOLS_KEY = PRODUCT_KEY + "\\NvTools"
# How many products the stories so far left installed: the fast install takes
# the set's default selection (the base product and the tool box).
INSTALLED = [0]


def check_product(prefix, bin_dir, file, key, code, installed):
    present = os.path.exists(os.path.join(prefix, file))
    if present != installed:
        raise SystemExit(f"wizard: {file} {'missing' if installed else 'left behind'}")
    if bin_dir:
        out = subprocess.run([os.path.join(bin_dir, "nvreg"), "query", key], capture_output=True, text=True)
        has_key = out.returncode == 0 and code in out.stdout
        if has_key != installed:
            raise SystemExit(f"wizard: registry key {key} {'missing' if installed else 'left behind'}: "
                             + out.stdout + out.stderr)


def check_installation(prefix, bin_dir, installed, tools=None):
    """The base product's files and registry key are there after an install
    or a repair and gone after the uninstall; the tool box's too, unless
    tools says otherwise."""
    check_product(prefix, bin_dir, PRODUCT_FILE, PRODUCT_KEY, "NT100", installed)
    check_product(prefix, bin_dir, TOOLS_FILE, TOOLS_KEY, "NT200", installed if tools is None else tools)
    log("checked:", "installed" if installed else "removed",
        *([] if tools is None else [f"(tool box {'installed' if tools else 'removed'})"]))


def copy_set(prefix, program, name):
    """The set beside program, copied into the prefix as a user downloads it;
    the path of its Install there."""
    target = os.path.join(prefix, "drive_c", "Downloads", name)
    shutil.rmtree(target, ignore_errors=True)
    shutil.copytree(os.path.dirname(program), target, symlinks=True)
    return os.path.join(target, os.path.basename(program))


def plug_device(bin_dir, description, env):
    """Makes the device of the description (nvpack device) and plugs it in as
    a person would (nvmachine plug)."""
    number = "0"
    with open(description, encoding="utf-8") as f:
        for line in f:
            if line.strip().startswith("Number="):
                number = line.strip().split("=", 1)[1].strip()
    for cmd in ([os.path.join(bin_dir, "nvpack"), "device", description],
                [os.path.join(bin_dir, "nvmachine"), "plug", number]):
        out = subprocess.run(cmd, env=env, capture_output=True, text=True)
        if out.returncode != 0:
            raise SystemExit("wizard: the device was not plugged in: " + out.stdout + out.stderr)
    log("device", number, "plugged in")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--install", required=True)
    ap.add_argument("--stories", default="install")
    ap.add_argument("--screens")
    ap.add_argument("--bin")
    ap.add_argument("--copy-set", action="store_true")
    ap.add_argument("--upgrade-set")
    ap.add_argument("--device")
    args = ap.parse_args()

    prefix = os.environ.get("NORVANE_PREFIX")
    program = os.path.abspath(args.install)
    upgrader = os.path.join(os.path.abspath(args.upgrade_set), "Install") if args.upgrade_set else None
    if args.copy_set:
        if not prefix:
            raise SystemExit("wizard: --copy-set needs NORVANE_PREFIX")
        program = copy_set(prefix, program, "诺瓦税务 2026")
        if upgrader:
            upgrader = copy_set(prefix, upgrader, "诺瓦税务 升级包")
    env = dict(os.environ)
    env.update(QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1", QT_QPA_PLATFORM="xcb")
    env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
    shots = Shots(args.screens)
    SHOTS[0] = shots
    for story in args.stories.split(","):
        if story == "install-silent":
            out = subprocess.run([program, "Silent=1;Operation=install"], env=env, capture_output=True, text=True)
            if out.returncode != 0:
                raise SystemExit("wizard: the unattended install failed: " + out.stdout + out.stderr)
            log("installed without a window")
            continue
        if story == "plug-device":
            plug_device(args.bin, args.device, env)
            continue
        upgrade = story == "upgrade" or story.startswith("look-")
        if upgrade and not upgrader:
            raise SystemExit(f"wizard: story {story} needs --upgrade-set")
        if story == "close-mid-install":
            if not (prefix and args.copy_set and args.bin):
                raise SystemExit("wizard: story close-mid-install needs --copy-set and --bin")
            enlarge_package(program, *TOOLS_PACKAGE)
        proc = subprocess.Popen([upgrader, "ZelUpdate"] if upgrade else [program], env=env)
        try:
            if upgrade:
                run_upgrade(proc, story, shots)
            else:
                run(proc, story, shots, prefix)
            code = proc.wait(timeout=30)
        finally:
            if proc.poll() is None:
                proc.kill()
        log(story, "exit code", code)
        if code != 255:
            raise SystemExit(f"wizard: expected exit code 255, got {code}")
        if story == "close-mid-install":
            check_cancelled_install(prefix, args.bin)
        elif story == "uninstall-one" and prefix and args.copy_set:
            check_installation(prefix, args.bin, True, tools=False)
        elif prefix and args.copy_set and not story.startswith("close") and not story.startswith("look-"):
            check_installation(prefix, args.bin, story != "uninstall")
        INSTALLED[0] = {"install": 2, "install-silent": 2, "uninstall-one": INSTALLED[0] - 1,
                        "uninstall": 0}.get(story, INSTALLED[0])


def close_window(proc, shots):
    """The close mark asks "确定退出安装吗？"; 确定 ends the program."""
    press(wait_for(proc, "关闭", pyatspi.ROLE_PUSH_BUTTON))
    app = app_of(proc)
    dialog = None
    end = time.time() + PRESS_TIMEOUT
    while dialog is None and time.time() < end:
        dialog = find(app_of(proc) or app, "确认信息")
        time.sleep(0.2)
    if dialog is None:
        raise SystemExit("wizard: no close question")
    shots.take("close-question")
    press(find(dialog, "确定", pyatspi.ROLE_PUSH_BUTTON, prefix=True))


BULK_FILES = 4000
TOOLS_PACKAGE = ("税务 工具", "NvTools.zip")
UNINSTALL_ROOT = "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"


def enlarge_package(program, folder, archive):
    """Adds many small files at the top of a package's archive in the copied
    set. A new file at the top of a package is moved into place on its own, so
    the package takes a while and a close reaches the run half way."""
    path = os.path.join(os.path.dirname(program), "Files", "Packages", folder, archive)
    with zipfile.ZipFile(path, "a", zipfile.ZIP_STORED) as z:
        for i in range(BULK_FILES):
            z.writestr(f"Bulk{i:05d}.dat", b"%05d" % i * 200)
    log(f"{archive} enlarged by {BULK_FILES} files")


def close_mid_install(proc, prefix):
    """The fast install, closed by the window manager as soon as the base
    product's program is in place, while the (enlarged) tool box is still to
    be written; the question is answered 确定."""
    press(wait_for(proc, "快速安装", pyatspi.ROLE_PUSH_BUTTON))
    log("started install")
    first = os.path.join(prefix, PRODUCT_FILE)
    end = time.time() + RUN_TIMEOUT
    while not os.path.exists(first):
        if time.time() > end or proc.poll() is not None:
            raise SystemExit("wizard: the install wrote no " + PRODUCT_FILE)
        time.sleep(0.05)
    wm_close(proc)
    answer_close_question(proc, "确定")


def run_program(bin_dir, command):
    out = subprocess.run([os.path.join(bin_dir, "nvrun"), command], capture_output=True, text=True)
    if out.returncode != 0:
        raise SystemExit(f"wizard: {command} failed ({out.returncode}): " + out.stdout + out.stderr)


def check_cancelled_install(prefix, bin_dir):
    """After a cancelled install: no work folder is left, the run stopped
    before the end, and every product it wrote has an uninstall entry that
    removes it."""
    temp = os.path.join(prefix, "drive_c", "temp")
    left = os.listdir(temp) if os.path.isdir(temp) else []
    if left:
        raise SystemExit(f"wizard: work folders left in C:\\temp: {left}")
    folder = os.path.dirname(os.path.join(prefix, PRODUCT_FILE))
    bulk = [f for f in os.listdir(folder) if f.startswith("Bulk")] if os.path.isdir(folder) else []
    if len(bulk) == BULK_FILES:
        raise SystemExit("wizard: the cancel came after the tool box was complete")
    log(f"cancelled with {len(bulk)} of the tool box's {BULK_FILES} files in place")
    reg = os.path.join(bin_dir, "nvreg")
    keys = subprocess.run([reg, "query", UNINSTALL_ROOT], capture_output=True, text=True).stdout
    commands = []
    for line in keys.splitlines():
        if line.startswith(UNINSTALL_ROOT + "\\"):
            entry = subprocess.run([reg, "query", line.strip()], capture_output=True, text=True).stdout
            for value in entry.splitlines():
                parts = value.split("REG_SZ", 1)
                if parts[0].strip() == "UninstallString":
                    commands.append(parts[1].strip())
    if not commands:
        raise SystemExit("wizard: the cancelled install left files but no uninstall entry")
    for command in commands:
        run_program(bin_dir, command + " Silent=1;Operation=uninstall")
    tools = os.path.join(folder, "NvTools.exe")
    bulk = [f for f in os.listdir(folder) if f.startswith("Bulk")] if os.path.isdir(folder) else []
    if os.path.exists(tools) or bulk:
        raise SystemExit(f"wizard: the uninstall entries left NvTools.exe or {len(bulk)} tool box files")
    check_installation(prefix, bin_dir, False)
    log(f"the {len(commands)} uninstall entries removed what the cancelled install wrote")


def run(proc, story, shots, prefix=None):
    if story == "tour":
        wait_for(proc, "立即修复", pyatspi.ROLE_PUSH_BUTTON)
        tour(proc, shots)
        return
    if story == "close-mid-install":
        close_mid_install(proc, prefix)
        return
    if story == "close-by-window-manager":
        wait_for(proc, "快速安装", pyatspi.ROLE_PUSH_BUTTON)
        wm_close(proc)
        answer_close_question(proc, "确定")
        return
    if story == "close":
        wait_for(proc, "快速安装", pyatspi.ROLE_PUSH_BUTTON)
        close_window(proc, shots)
        return
    word = {"install": "安装", "repair": "修复", "uninstall": "卸载", "uninstall-one": "卸载"}[story]
    quick = wait_for(proc, "快速安装" if story == "install" else "立即修复", pyatspi.ROLE_PUSH_BUTTON)
    time.sleep(0.5)
    shots.take(f"{story}-setup")
    if story == "install":
        press(wait_for(proc, "许可协议", pyatspi.ROLE_PUSH_BUTTON))
        wait_for(proc, "许可协议", pyatspi.ROLE_TEXT)
        time.sleep(0.3)
        shots.take("license")
        press(wait_for(proc, "确定", pyatspi.ROLE_PUSH_BUTTON))
    if story.startswith("uninstall"):
        quick = choose_uninstall(proc)
        time.sleep(0.3)
        shots.take(f"{story}-choice")
        # The custom uninstall page: the rows of the products installed read
        # as installed.
        press(wait_for(proc, "自定义卸载", pyatspi.ROLE_PUSH_BUTTON))
        heading = wait_for(proc, "请选择要卸载的产品", None)
        time.sleep(0.4)
        marks = [n for n in walk(app_of(proc)) if (n.name or "") == "已安装" and showing(n)]
        if len(marks) != INSTALLED[0]:
            raise SystemExit(f"wizard: {len(marks)} rows read as installed, not {INSTALLED[0]}")
        shots.take(f"{story}-custom")
    if story == "uninstall-one":
        # The tool box alone, ticked by Toggle on its row; its own 立即卸载
        # (the set-up page's button lies under the custom page).
        do_action(wait_for(proc, TOOLS_NAME, pyatspi.ROLE_CHECK_BOX), "Toggle")
        page = heading.parent.parent
        ticked = [n.name for n in walk(page) if n.getRole() == pyatspi.ROLE_CHECK_BOX and showing(n) and checked(n)]
        if ticked != [TOOLS_NAME]:
            raise SystemExit(f"wizard: after Toggle on {TOOLS_NAME} the ticked rows are {ticked}")
        log("ticked by Toggle:", TOOLS_NAME)
        time.sleep(0.3)
        shots.take("uninstall-one-ticked")
        quick = find(page, "立即卸载", pyatspi.ROLE_PUSH_BUTTON)
    if story == "uninstall":
        # "<<返回" goes back whatever is ticked.
        press(wait_for(proc, "<<返回", pyatspi.ROLE_PUSH_BUTTON, on_dialog=answer_info_boxes))
        quick = wait_for(proc, "立即卸载", pyatspi.ROLE_PUSH_BUTTON, on_dialog=answer_info_boxes)
    if story == "install":
        # The custom page and back; its list starts with the set's defaults.
        press(wait_for(proc, f"自定义{word}", pyatspi.ROLE_PUSH_BUTTON))
        wait_for(proc, f"请选择要{word}的产品", None)
        time.sleep(0.4)
        shots.take(f"{story}-custom")
        press(wait_for(proc, "<<返回", pyatspi.ROLE_PUSH_BUTTON, on_dialog=answer_info_boxes))
        quick = wait_for(proc, "快速安装", pyatspi.ROLE_PUSH_BUTTON, on_dialog=answer_info_boxes)
    press(quick)
    log("started", story)
    wait_for(proc, f"正在{word}", None, prefix=True, timeout=RUN_TIMEOUT, on_dialog=answer_info_boxes)
    shots.take(f"{story}-progress")
    finish_name = "卸载完成" if word == "卸载" else "立即体验"
    finish = wait_for(proc, finish_name, pyatspi.ROLE_PUSH_BUTTON, timeout=RUN_TIMEOUT, on_dialog=answer_info_boxes)
    time.sleep(0.5)
    shots.take(f"{story}-finish")
    log("finish page reached")
    press(finish)


def frame_geometry(proc):
    """The upgrade window's place on the screen as WxH+X+Y, for a screenshot."""
    app = app_of(proc)
    for i in range(app.childCount if app else 0):
        frame = app.getChildAtIndex(i)
        if frame is not None and frame.name == "手工升级安装工具" and showing(frame):
            x, y, w, h = frame.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            return f"{w}x{h}+{x}+{y}"
    return None


def cells(proc):
    """The product list's cells, row by row (four columns)."""
    app = app_of(proc)
    texts = [n.name for n in walk(app) if n.getRole() == pyatspi.ROLE_TABLE_CELL and showing(n)]
    return [texts[i:i + 4] for i in range(0, len(texts) - len(texts) % 4, 4)]


def wait_for_row(proc, name, status, timeout=PRESS_TIMEOUT):
    end = time.time() + timeout
    while time.time() < end:
        for row in cells(proc):
            if row[0] == name and row[3] == status:
                return row
        time.sleep(0.2)
    raise SystemExit(f"wizard: no row {name} with status {status!r}: {cells(proc)}")


def answer_question(proc, title, shots=None, shot=None):
    """Confirms the message box of that title; another box ends the story
    with its text."""
    dialog = None
    end = time.time() + PRESS_TIMEOUT
    while dialog is None and time.time() < end:
        app = app_of(proc)
        for t in ("提示信息", "错误信息", "警告信息", "确认信息"):
            box = find(app, t) if app else None
            if box is not None and t != title:
                raise SystemExit(f"wizard: {t} box instead of {title}: "
                                 + " | ".join(n.name for n in walk(box) if n.name))
            if box is not None:
                dialog = box
        time.sleep(0.2)
    if dialog is None:
        raise SystemExit(f"wizard: no {title} box")
    if shots and shot:
        shots.take(shot, frame_geometry(proc))
    texts = [n.name for n in walk(dialog) if n.name]
    press(find(dialog, "确定", pyatspi.ROLE_PUSH_BUTTON, prefix=True))
    return texts


def run_upgrade(proc, story, shots):
    """The manual upgrade window: the base product is upgraded from its
    installed version to the set's, then the window is closed with 退出."""
    upgrade = wait_for(proc, "快速升级", pyatspi.ROLE_PUSH_BUTTON)
    mode = wait_for(proc, "当前在", pyatspi.ROLE_LABEL, prefix=True).name
    log("upgrade window:", mode)
    if story == "upgrade":
        before = wait_for_row(proc, "诺瓦税务申报系统", "可升级")
        log("before:", " | ".join(before))
        where = "device" if "漫钥盘" in mode else "local"
        time.sleep(0.5)
        shots.take(f"upgrade-{where}", frame_geometry(proc))
        press(upgrade)
        texts = answer_question(proc, "提示信息", shots, f"upgrade-{where}-done")
        if "升级成功。" not in "".join(texts):
            raise SystemExit("wizard: the upgrade did not succeed: " + " | ".join(texts))
        wait_for(proc, "升级成功", pyatspi.ROLE_LABEL)
        # On the device too the rows show the new versions: the product's
        # descriptor in its folder and the package waiting in the public
        # area carry them.
        after = wait_for_row(proc, "诺瓦税务申报系统", "已经是最新版本，不用升级")
        log("after:", " | ".join(after))
        if "漫钥盘" in mode:
            for row in cells(proc):
                log("after:", " | ".join(row))
        if after[1] != after[2] and "漫钥盘" not in mode:
            raise SystemExit(f"wizard: the installed version {after[1]} is not the new {after[2]}")
    else:
        expected = {"look-local": "当前在本地安装", "look-device": "当前在漫钥盘上安装"}[story]
        if mode != expected:
            raise SystemExit(f"wizard: the mode label reads {mode!r}, not {expected!r}")
        time.sleep(0.5)
        shots.take("upgrade-window-" + story[5:], frame_geometry(proc))
    press(wait_for(proc, "退出", pyatspi.ROLE_PUSH_BUTTON))
    texts = answer_question(proc, "确认信息")
    if "您确定要退出升级吗？" not in "".join(texts):
        raise SystemExit("wizard: no exit question: " + " | ".join(texts))


if __name__ == "__main__":
    main()
