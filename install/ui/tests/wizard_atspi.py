#!/usr/bin/python3
"""Drives the installer's wizard through the accessibility bus, as a screen
reader or a UI automation tool would: finds controls by role and name and
presses them. Runs inside run_atspi.sh (Xvfb, a D-Bus session and the AT-SPI
bus).

  wizard_atspi.py --install <Install program> [--stories install,repair,uninstall]
                  [--screens <folder>] [--bin <folder of nvreg>] [--copy-set]

With --copy-set the package set beside Install is first copied into the
machine prefix (NORVANE_PREFIX) as a user would download it, and run from
there. After each story the installed files and the registry are checked
(with --bin). Prints one line per step; exits 0 when every story reached its
finish page and the program ended with exit code 255 each time."""
import argparse
import os
import shutil
import subprocess
import sys
import time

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
            press(ok)


class Shots:
    def __init__(self, folder):
        self.folder = folder
        self.n = 0
        if folder:
            os.makedirs(folder, exist_ok=True)

    def take(self, name):
        if not self.folder:
            return
        self.n += 1
        path = os.path.join(self.folder, f"{self.n:02d}-{name}.png")
        # The wizard sits in the middle of the screen; cut out its 620 × 420.
        geometry = window_geometry()
        cmd = ["import", "-window", "root"]
        if geometry:
            cmd += ["-crop", geometry]
        cmd.append(path)
        subprocess.run(cmd, check=False)
        log("screenshot", path)


def window_geometry():
    return os.environ.get("NV_WIZARD_CROP")


PRODUCT_FILE = "drive_c/Program Files/Norvane/NorvaneTax/NvTax.exe"
PRODUCT_KEY = "HKEY_CURRENT_USER\\Software\\Norvane\\NorvaneTax"


def check_installation(prefix, bin_dir, installed):
    """The product's files and registry key are there after an install or a
    repair and gone after the uninstall."""
    present = os.path.exists(os.path.join(prefix, PRODUCT_FILE))
    if present != installed:
        raise SystemExit(f"wizard: {PRODUCT_FILE} {'missing' if installed else 'left behind'}")
    if bin_dir:
        out = subprocess.run([os.path.join(bin_dir, "nvreg"), "query", PRODUCT_KEY], capture_output=True, text=True)
        has_key = out.returncode == 0 and "NT100" in out.stdout
        if has_key != installed:
            raise SystemExit(f"wizard: registry key {PRODUCT_KEY} {'missing' if installed else 'left behind'}: "
                             + out.stdout + out.stderr)
    log("checked:", "installed" if installed else "removed")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--install", required=True)
    ap.add_argument("--stories", default="install")
    ap.add_argument("--screens")
    ap.add_argument("--bin")
    ap.add_argument("--copy-set", action="store_true")
    args = ap.parse_args()

    prefix = os.environ.get("NORVANE_PREFIX")
    program = os.path.abspath(args.install)
    if args.copy_set:
        if not prefix:
            raise SystemExit("wizard: --copy-set needs NORVANE_PREFIX")
        target = os.path.join(prefix, "drive_c", "Downloads", "诺瓦税务 2026")
        shutil.rmtree(target, ignore_errors=True)
        shutil.copytree(os.path.dirname(program), target, symlinks=True)
        program = os.path.join(target, os.path.basename(program))
    env = dict(os.environ)
    env.update(QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1", QT_QPA_PLATFORM="xcb")
    env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
    shots = Shots(args.screens)
    for story in args.stories.split(","):
        proc = subprocess.Popen([program], env=env)
        try:
            run(proc, story, shots)
            code = proc.wait(timeout=30)
        finally:
            if proc.poll() is None:
                proc.kill()
        log(story, "exit code", code)
        if code != 255:
            raise SystemExit(f"wizard: expected exit code 255, got {code}")
        if prefix and args.copy_set:
            check_installation(prefix, args.bin, story != "uninstall")


def run(proc, story, shots):
    word = {"install": "安装", "repair": "修复", "uninstall": "卸载"}[story]
    quick = wait_for(proc, "快速安装" if story == "install" else "立即修复", pyatspi.ROLE_PUSH_BUTTON)
    time.sleep(0.5)
    shots.take(f"{story}-setup")
    if story == "install":
        press(wait_for(proc, "许可协议", pyatspi.ROLE_PUSH_BUTTON))
        wait_for(proc, "许可协议", pyatspi.ROLE_TEXT)
        time.sleep(0.3)
        shots.take("license")
        press(wait_for(proc, "确定", pyatspi.ROLE_PUSH_BUTTON))
    if story == "uninstall":
        press(wait_for(proc, "卸载", pyatspi.ROLE_PUSH_BUTTON))
        quick = wait_for(proc, "立即卸载", pyatspi.ROLE_PUSH_BUTTON)
        time.sleep(0.3)
        shots.take("uninstall-choice")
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
    finish_name = "卸载完成" if story == "uninstall" else "立即体验"
    finish = wait_for(proc, finish_name, pyatspi.ROLE_PUSH_BUTTON, timeout=RUN_TIMEOUT, on_dialog=answer_info_boxes)
    time.sleep(0.5)
    shots.take(f"{story}-finish")
    log("finish page reached")
    press(finish)


if __name__ == "__main__":
    main()
