#!/usr/bin/python3
"""Drives the installer's wizard through the accessibility bus, as a screen
reader or a UI automation tool would: finds controls by role and name and
presses them. Runs inside run_atspi.sh (Xvfb, a D-Bus session and the AT-SPI
bus).

  wizard_atspi.py --install <Install program> --story install|repair|uninstall
                  [--screens <folder>] [--prefix-check]

Prints one line per step; exits 0 when the story reached its end and the
program ended with exit code 255."""
import argparse
import os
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
    """Confirms an information box (the completion message) when one shows."""
    for title in ("提示信息",):
        dialog = find(app, title)
        if dialog is not None:
            ok = find(dialog, "确定", pyatspi.ROLE_PUSH_BUTTON, prefix=True)
            if ok is not None:
                log("confirming", repr(title))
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


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--install", required=True)
    ap.add_argument("--story", default="install", choices=["install", "repair", "uninstall"])
    ap.add_argument("--screens")
    args = ap.parse_args()

    env = dict(os.environ)
    env.update(QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1", QT_QPA_PLATFORM="xcb")
    env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
    proc = subprocess.Popen([args.install], env=env)
    shots = Shots(args.screens)
    try:
        run(proc, args.story, shots)
        code = proc.wait(timeout=30)
    finally:
        if proc.poll() is None:
            proc.kill()
    log("exit code", code)
    if code != 255:
        raise SystemExit(f"wizard: expected exit code 255, got {code}")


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
    custom = wait_for(proc, f"自定义{word}", pyatspi.ROLE_PUSH_BUTTON)
    press(custom)
    wait_for(proc, f"请选择要{word}的产品", None)
    time.sleep(0.4)
    shots.take(f"{story}-custom")
    press(wait_for(proc, "<<返回", pyatspi.ROLE_PUSH_BUTTON))
    quick = wait_for(proc, f"立即{word}" if story != "install" else "快速安装", pyatspi.ROLE_PUSH_BUTTON)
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
