#!/usr/bin/python3
"""atspi_drive.py - drive a Qt (or any AT-SPI) GUI the way a person uses it.

Starts a private Xvfb, a private D-Bus session bus and the AT-SPI bus inside it,
launches the program under test there with Qt accessibility forced on, runs a
script of steps (wait / click / type / read / rows / select / menu / key /
screenshot / assert ...), prints one line per step ("ok ..." or "FAILED: ...")
with the time the GUI took, and tears everything down at the end, also on
failure or Ctrl-C.

Usage:
  /usr/bin/python3 atspi_drive.py [options] [--script FILE] [--dump FILE] -- PROGRAM [ARGS...]

See atspi_drive.md beside this file for the step syntax and the known limits.
"""

import argparse
import json
import os
import re
import secrets
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

MARK_VAR = "ATSPI_DRIVE_RUN"  # marks every process started under this run

# --------------------------------------------------------------------------
# small helpers


def log(msg):
    sys.stderr.write("[atspi_drive] " + msg + "\n")
    sys.stderr.flush()


def now_ms():
    return time.monotonic() * 1000.0


class StepFailed(Exception):
    pass


def parse_bool(v):
    if isinstance(v, bool):
        return v
    return str(v).lower() in ("1", "true", "yes", "on")


# --------------------------------------------------------------------------
# environment: Xvfb + D-Bus session bus + AT-SPI bus


class Session:
    """Owns every process this run starts; teardown() ends them by pid."""

    def __init__(self, args):
        self.args = args
        self.token = secrets.token_hex(8)
        self.procs = []  # (label, Popen), in start order
        self.tmp = tempfile.mkdtemp(prefix="atspi-drive-")
        self.keep_tmp = args.keep_tmp
        self.display = None
        self.bus_addr = None
        self.a11y_addr = None
        self.app = None
        self.app_log = os.path.join(self.tmp, "app.log")
        self.env = None
        self._down = False

    # -- environment -------------------------------------------------------
    def base_env(self):
        home = self.args.home or os.path.join(self.tmp, "home")
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "LANG": os.environ.get("LANG", "C.UTF-8"),
            "HOME": home,
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "XDG_STATE_HOME": os.path.join(home, ".local", "state"),
            "XDG_RUNTIME_DIR": self.args.runtime_dir or os.path.join(self.tmp, "run"),
            MARK_VAR: self.token,
        }
        for k in ("TZ", "LC_ALL", "LD_LIBRARY_PATH", "QT_PLUGIN_PATH"):
            if k in os.environ:
                env[k] = os.environ[k]
        for d in (env["HOME"], env["XDG_CONFIG_HOME"], env["XDG_DATA_HOME"],
                  env["XDG_CACHE_HOME"], env["XDG_STATE_HOME"]):
            os.makedirs(d, exist_ok=True)
        os.makedirs(env["XDG_RUNTIME_DIR"], exist_ok=True)
        os.chmod(env["XDG_RUNTIME_DIR"], 0o700)
        return env

    def spawn(self, label, argv, env, **kw):
        kw.setdefault("stdin", subprocess.DEVNULL)
        p = subprocess.Popen(argv, env=env, start_new_session=True, **kw)
        self.procs.append((label, p))
        if self.args.verbose:
            log("started %s pid %d: %s" % (label, p.pid, " ".join(argv)))
        return p

    def start(self):
        env = self.base_env()
        # 1. Xvfb on a free display: -displayfd lets the server pick one and
        #    tells us the number once it accepts connections.
        r, w = os.pipe()
        xvfb = self.spawn("Xvfb", ["Xvfb", "-displayfd", str(w), "-screen", "0",
                                   self.args.screen, "-nolisten", "tcp", "-noreset",
                                   "+extension", "RANDR"],
                          env, pass_fds=(w,), stdout=subprocess.DEVNULL,
                          stderr=open(os.path.join(self.tmp, "xvfb.log"), "wb"))
        os.close(w)
        num = b""
        deadline = time.monotonic() + 15
        os.set_blocking(r, False)
        while time.monotonic() < deadline and not num.endswith(b"\n"):
            try:
                chunk = os.read(r, 16)
                if chunk == b"":
                    break
                num += chunk
            except BlockingIOError:
                if xvfb.poll() is not None:
                    break
                time.sleep(0.02)
        os.close(r)
        if not num.strip():
            raise RuntimeError("Xvfb did not start (see %s/xvfb.log)" % self.tmp)
        self.display = ":" + num.decode().strip()
        env["DISPLAY"] = self.display

        # 2. private session bus (we keep its pid: --nofork)
        bus_sock = os.path.join(self.tmp, "bus")
        dbus = self.spawn("dbus-daemon", ["dbus-daemon", "--session", "--nofork",
                                          "--address=unix:path=" + bus_sock,
                                          "--print-address=1"],
                          env, stdout=subprocess.PIPE,
                          stderr=open(os.path.join(self.tmp, "dbus.log"), "wb"))
        line = dbus.stdout.readline().decode().strip()
        if not line:
            raise RuntimeError("dbus-daemon did not start (see %s/dbus.log)" % self.tmp)
        self.bus_addr = line
        env["DBUS_SESSION_BUS_ADDRESS"] = line

        # 3. AT-SPI bus launcher (starts the a11y dbus-daemon) + registry
        launcher = shutil.which("at-spi-bus-launcher") or "/usr/libexec/at-spi-bus-launcher"
        self.spawn("at-spi-bus-launcher", [launcher, "--launch-immediately"], env,
                   stdout=subprocess.DEVNULL,
                   stderr=open(os.path.join(self.tmp, "atspi.log"), "wb"))
        self.a11y_addr = self._get_a11y_address(env, 15)
        env["AT_SPI_BUS_ADDRESS"] = self.a11y_addr
        registryd = shutil.which("at-spi2-registryd") or "/usr/libexec/at-spi2-registryd"
        self.spawn("at-spi2-registryd", [registryd], env, stdout=subprocess.DEVNULL,
                   stderr=open(os.path.join(self.tmp, "registryd.log"), "wb"))

        # our own process talks to the same buses
        for k in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS"):
            os.environ[k] = env[k]
        os.environ.pop("NO_AT_BRIDGE", None)
        self.env = env
        log("display %s, session bus %s, a11y bus %s, tmp %s"
            % (self.display, self.bus_addr, self.a11y_addr, self.tmp))

    def _get_a11y_address(self, env, timeout):
        deadline = time.monotonic() + timeout
        last = ""
        while time.monotonic() < deadline:
            # wait until our launcher owns the name, so that D-Bus does not
            # activate a second launcher for the GetAddress call
            p = subprocess.run(["dbus-send", "--session", "--dest=org.freedesktop.DBus",
                                "--print-reply=literal", "/org/freedesktop/DBus",
                                "org.freedesktop.DBus.NameHasOwner", "string:org.a11y.Bus"],
                               env=env, capture_output=True, text=True, timeout=10)
            if "true" not in p.stdout:
                last = p.stderr.strip() or "org.a11y.Bus has no owner yet"
                time.sleep(0.05)
                continue
            p = subprocess.run(["dbus-send", "--session", "--dest=org.a11y.Bus",
                                "--print-reply=literal", "/org/a11y/bus",
                                "org.a11y.Bus.GetAddress"],
                               env=env, capture_output=True, text=True, timeout=10)
            out = p.stdout.strip()
            if p.returncode == 0 and out.startswith("unix:"):
                # tell the launcher that accessibility is on (harmless if ignored)
                subprocess.run(["dbus-send", "--session", "--dest=org.a11y.Bus",
                                "--type=method_call", "/org/a11y/bus",
                                "org.freedesktop.DBus.Properties.Set",
                                "string:org.a11y.Status", "string:IsEnabled",
                                "variant:boolean:true"], env=env,
                               capture_output=True, timeout=10)
                return out
            last = p.stderr.strip()
            time.sleep(0.1)
        raise RuntimeError("AT-SPI bus did not come up: " + last)

    def start_app(self, argv, extra_env):
        env = dict(self.env)
        # Qt 6.4 connects to a bus named in AT_SPI_BUS_ADDRESS but then never
        # registers with the registry; let it ask org.a11y.Bus on the session bus.
        env.pop("AT_SPI_BUS_ADDRESS", None)
        env.update({
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "QT_ACCESSIBILITY": "1",
            "QT_QPA_PLATFORM": "xcb",
            "GTK_MODULES": "gail:atk-bridge",
        })
        env.update(extra_env)
        self.app = self.spawn("app", argv, env, stdout=open(self.app_log, "wb"),
                              stderr=subprocess.STDOUT)
        return self.app

    def app_log_tail(self, n=20):
        try:
            with open(self.app_log, "rb") as f:
                lines = f.read().decode(errors="replace").splitlines()
            return "\n".join(lines[-n:])
        except OSError:
            return ""

    # -- teardown ----------------------------------------------------------
    def _marked_pids(self):
        """Pids of processes that carry this run's marker (children of ours
        that daemonised or were D-Bus-activated), never anyone else's."""
        pids = []
        needle = ("%s=%s" % (MARK_VAR, self.token)).encode()
        me = os.getpid()
        for d in os.listdir("/proc"):
            if not d.isdigit() or int(d) == me:
                continue
            try:
                with open("/proc/%s/environ" % d, "rb") as f:
                    if needle in f.read().split(b"\0"):
                        pids.append(int(d))
            except OSError:
                pass
        return pids

    def _sweep(self, exclude):
        stray = [p for p in self._marked_pids() if p not in exclude and not _is_zombie(p)]
        for pid in stray:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        for pid in self._wait_gone(stray, 3):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    @staticmethod
    def _wait_gone(pids, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            alive = [p for p in pids if os.path.exists("/proc/%d" % p)
                     and not _is_zombie(p)]
            if not alive:
                return []
            time.sleep(0.05)
        return alive

    def _end(self, label, p, timeout=3.0):
        if p.poll() is not None:
            return
        try:
            p.terminate()
            p.wait(timeout)
        except subprocess.TimeoutExpired:
            log("%s (pid %d) ignored SIGTERM; killing" % (label, p.pid))
            p.kill()
            try:
                p.wait(3)
            except subprocess.TimeoutExpired:
                pass
        except ProcessLookupError:
            pass

    def teardown(self):
        if self._down:
            return
        self._down = True
        # the program first; then what our children started themselves (the
        # a11y bus daemon, D-Bus-activated services), while their parents can
        # still reap them; then AT-SPI and D-Bus; X last.
        mine = {p.pid for _, p in self.procs}
        for label, p in self.procs:
            if label == "app":
                self._end(label, p)
        self._sweep(exclude=mine)
        for label, p in reversed(self.procs):
            if label not in ("app", "Xvfb"):
                self._end(label, p)
        self._sweep(exclude=set())
        for label, p in self.procs:
            if label == "Xvfb":
                self._end(label, p)
        for _, p in self.procs:
            for s in (p.stdout, p.stderr):
                if s:
                    s.close()
        if self.keep_tmp:
            log("kept %s" % self.tmp)
        else:
            shutil.rmtree(self.tmp, ignore_errors=True)


def _is_zombie(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except (OSError, IndexError):
        return True


# --------------------------------------------------------------------------
# AT-SPI access (pyatspi is imported only once the buses are up)

pyatspi = None
Atspi = None
GLib = None


def import_atspi():
    global pyatspi, Atspi, GLib
    import pyatspi as _p  # noqa: E402  (needs DISPLAY / bus variables set)
    from gi.repository import Atspi as _A, GLib as _G
    pyatspi, Atspi, GLib = _p, _A, _G


def pump():
    """Dispatch pending AT-SPI/D-Bus events so libatspi's state stays fresh."""
    ctx = GLib.MainContext.default()
    n = 0
    while ctx.pending() and n < 200:
        ctx.iteration(False)
        n += 1


def role_name(acc):
    try:
        return acc.getRoleName()
    except Exception:
        return "?"


def acc_name(acc):
    try:
        return acc.name or ""
    except Exception:
        return ""


def norm_role(r):
    return re.sub(r"[\s_\-]+", " ", str(r).strip().lower())


def states_of(acc):
    try:
        ss = acc.getState()
        return {pyatspi.stateToString(s) for s in ss.getStates()}
    except Exception:
        return set()


def extents(acc):
    try:
        e = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        return (e.x, e.y, e.width, e.height)
    except Exception:
        return None


def text_of(acc):
    """Text a person would read off the widget."""
    try:
        t = acc.queryText()
        return t.getText(0, t.characterCount)
    except Exception:
        pass
    try:
        v = acc.queryValue()
        return str(v.currentValue)
    except Exception:
        pass
    return acc_name(acc)


def action_names(acc):
    try:
        a = acc.queryAction()
        return [a.getName(i) for i in range(a.nActions)]
    except Exception:
        return []


def interfaces(acc):
    try:
        return list(acc.get_interfaces())
    except Exception:
        return []


def children(acc, limit=None):
    try:
        n = acc.childCount
    except Exception:
        return []
    if limit is not None:
        n = min(n, limit)
    out = []
    for i in range(n):
        try:
            c = acc.getChildAtIndex(i)
        except Exception:
            c = None
        if c is not None:
            out.append(c)
    return out


def has_table(acc):
    return "Table" in interfaces(acc)


# --------------------------------------------------------------------------
# the driver


class Driver:
    def __init__(self, sess, args):
        self.sess = sess
        self.args = args
        self.app_acc = None
        self.vars = {}
        self.results = []
        self.base = os.path.dirname(os.path.abspath(args.script)) if args.script else os.getcwd()
        self.outdir = args.outdir or os.getcwd()

    # -- finding things ----------------------------------------------------
    def find_app(self, timeout):
        pid = self.sess.app.pid
        deadline = time.monotonic() + timeout
        desktop = pyatspi.Registry.getDesktop(0)
        while time.monotonic() < deadline:
            pump()
            if self.sess.app.poll() is not None:
                raise StepFailed("program exited with code %s before it showed up on AT-SPI;"
                                 " its output:\n%s" % (self.sess.app.returncode,
                                                       self.sess.app_log_tail()))
            try:
                desktop.clearCache()
            except Exception:
                pass
            for a in children(desktop):
                try:
                    if a.get_process_id() == pid and a.childCount > 0:
                        self.app_acc = a
                        try:
                            Atspi.Accessible.set_cache_mask(a, Atspi.Cache.NONE)
                        except Exception:
                            pass
                        return a
                except Exception:
                    continue
            time.sleep(0.1)
        raise StepFailed("program (pid %d) did not appear on the AT-SPI bus within %.0f s"
                         " (is it a Qt/GTK program with accessibility?)" % (pid, timeout))

    def app(self):
        if self.app_acc is None:
            self.find_app(self.args.start_timeout)
        return self.app_acc

    def walk(self, root, max_children, skip_table_cells=True):
        """Depth-first walk yielding (acc, depth); tables are not descended
        past max_children (their cells are reached with the table steps)."""
        stack = [(root, 0)]
        while stack:
            acc, d = stack.pop()
            yield acc, d
            lim = max_children if (skip_table_cells and has_table(acc)) else None
            kids = children(acc, lim)
            for c in reversed(kids):
                stack.append((c, d + 1))

    def matches(self, acc, sel):
        if "role" in sel and norm_role(role_name(acc)) != norm_role(sel["role"]):
            return False
        if "name" in sel and not re.search(sel["name"], acc_name(acc)):
            return False
        if "iface" in sel and sel["iface"] not in interfaces(acc):
            return False
        st = states_of(acc)
        want = sel.get("state")
        if want:
            for s in re.split(r"[,\s]+", want):
                if s and s not in st:
                    return False
        elif not parse_bool(sel.get("hidden", False)):
            if "showing" not in st and norm_role(role_name(acc)) not in ("application",):
                return False
        if "text" in sel and not re.search(sel["text"], text_of(acc)):
            return False
        return True

    def roots(self, sel):
        app = self.app()
        try:
            app.clearCache()
        except Exception:
            pass
        wins = children(app)
        if "win" in sel:
            wins = [w for w in wins if re.search(sel["win"], acc_name(w))]
        return wins

    CELL_ROLES = {"table cell", "tree item", "list item", "table column header",
                  "table row header", "column header", "row header"}

    def find_all(self, sel):
        out = []
        # Tables hold one accessible per cell: only look inside them when the
        # selector could name a cell (or names no role at all).
        lim = self.args.max_children
        if "role" in sel and norm_role(sel["role"]) not in self.CELL_ROLES \
                and not parse_bool(sel.get("cells", False)):
            lim = 0
        if sel.get("iface") == "Table" and "role" not in sel:
            lim = 0
        for w in self.roots(sel):
            for acc, _ in self.walk(w, lim):
                if self.matches(acc, sel):
                    out.append(acc)
        return out

    def find(self, sel, timeout=None, gone=False):
        """Wait until a widget matching sel exists (or is gone)."""
        timeout = float(sel.get("timeout", timeout if timeout is not None else self.args.timeout))
        idx = int(sel.get("index", 0))
        deadline = time.monotonic() + timeout
        while True:
            pump()
            if self.sess.app.poll() is not None:
                raise StepFailed("program exited with code %s; its output:\n%s"
                                 % (self.sess.app.returncode, self.sess.app_log_tail()))
            found = self.find_all(sel)
            if gone and not found:
                return None
            if not gone and len(found) > idx:
                return found[idx]
            if time.monotonic() >= deadline:
                break
            time.sleep(self.args.poll)
        what = describe_sel(sel)
        if gone:
            raise StepFailed("%s still there after %.1f s" % (what, timeout))
        hint = self.near_misses(sel)
        raise StepFailed("no %s after %.1f s%s" % (what, timeout, hint))

    def near_misses(self, sel):
        """On a failed find, list what does exist with that role or name."""
        seen = []
        for w in self.roots({k: v for k, v in sel.items() if k == "win"}):
            for acc, _ in self.walk(w, self.args.max_children):
                r, n = role_name(acc), acc_name(acc)
                if ("role" in sel and norm_role(r) == norm_role(sel["role"])) or \
                   ("name" in sel and n and re.search(sel["name"], n, re.I)):
                    seen.append("%s %r%s" % (r, n, "" if "showing" in states_of(acc)
                                             else " (not showing)"))
                if len(seen) >= 8:
                    break
        return ("; seen: " + ", ".join(seen)) if seen else ""

    # -- input -------------------------------------------------------------
    def xdo(self, *argv):
        p = subprocess.run(["xdotool"] + list(argv), env=self.sess.env,
                           capture_output=True, text=True, timeout=30)
        if p.returncode != 0:
            raise StepFailed("xdotool %s: %s" % (" ".join(argv), p.stderr.strip()))
        return p.stdout

    def mouse_click(self, acc, button="1", double=False):
        e = extents(acc)
        if not e or e[2] <= 0 or e[3] <= 0:
            raise StepFailed("%s has no screen extents to click" % describe(acc))
        x, y = e[0] + e[2] // 2, e[1] + e[3] // 2
        # the point must lie inside every ancestor (a cell scrolled out of its
        # view still has extents, off in the void) and on the screen
        sw, sh = (int(v) for v in self.args.screen.split("x")[:2])
        anc, hops = acc, 0
        while anc is not None and hops < 40:
            ar = norm_role(role_name(anc))
            if ar in ("application", "menu item", "menu bar"):
                break  # a popup menu lies outside its menu item
            ae = extents(anc)
            if ae and ae[2] > 0 and ae[3] > 0 and not (
                    ae[0] <= x < ae[0] + ae[2] and ae[1] <= y < ae[1] + ae[3]):
                raise StepFailed("%s is scrolled out of view (%d,%d outside %s %r);"
                                 " scroll or use AT-SPI (how=auto)"
                                 % (describe(acc), x, y, role_name(anc), acc_name(anc)))
            if ar in ("popup menu", "menu", "frame", "dialog", "alert", "window",
                      "file chooser", "tool tip"):
                break
            try:
                anc = anc.parent
            except Exception:
                break
            hops += 1
        if not (0 <= x < sw and 0 <= y < sh):
            raise StepFailed("%s is off the screen at %d,%d" % (describe(acc), x, y))
        # "mousemove --sync" waits for a motion that never comes when the
        # pointer is already there (a second click on the same cell)
        here = self.xdo("getmouselocation", "--shell")
        if "X=%d\n" % x not in here or "Y=%d\n" % y not in here:
            self.xdo("mousemove", "--sync", str(x), str(y))
        if double:
            self.xdo("click", "--repeat", "2", button)
        else:
            self.xdo("click", button)
        return "mouse at %d,%d" % (x, y)

    def do_action(self, acc, names):
        acts = action_names(acc)
        low = [a.lower() for a in acts]
        for want in names:
            if want.lower() in low:
                i = low.index(want.lower())
                # Qt answers DoAction only after the slot returns; a slot that
                # opens a modal dialog (QMessageBox::exec) keeps the answer back
                # until the dialog closes. So wait only briefly for the reply.
                t0 = now_ms()
                try:
                    ms = int(self.args.action_timeout * 1000)
                    Atspi.set_timeout(ms, ms)  # 2nd: grace for new apps
                    ok = acc.queryAction().doAction(i)
                except Exception as ex:
                    if now_ms() - t0 >= self.args.action_timeout * 900 or \
                            "timeout" in str(ex).lower() or "reply" in str(ex).lower():
                        return "action %s (no reply within %.1f s: modal dialog?)" \
                            % (acts[i], self.args.action_timeout)
                    raise StepFailed("action %s failed: %s" % (acts[i], ex))
                finally:
                    Atspi.set_timeout(self.args.call_timeout * 1000, 15000)
                if ok is False:
                    raise StepFailed("action %s refused" % acts[i])
                return "action " + acts[i]
        return None

    # -- steps -------------------------------------------------------------
    def step_wait(self, s):
        acc = self.find(s, gone=parse_bool(s.get("gone", False)))
        return "gone" if acc is None else describe(acc)

    def step_click(self, s):
        acc = self.find(s)
        how = s.get("how", "auto")
        if "button" in s and s["button"] != "1":
            how = "mouse"  # right/middle click: only the mouse can do that
        if how in ("auto", "action"):
            names = [s["action"]] if "action" in s else \
                ["Press", "Click", "Activate", "Toggle", "ShowMenu", "Jump"]
            r = self.do_action(acc, names)
            if r:
                return "%s: %s" % (describe(acc), r)
            if how == "action":
                raise StepFailed("%s has no action %s (has: %s)"
                                 % (describe(acc), names, action_names(acc)))
        return "%s: %s" % (describe(acc), self.mouse_click(acc, button=str(s.get("button", "1")),
                                                            double=parse_bool(s.get("double", False))))

    def step_type(self, s):
        acc = self.find(s)
        text = str(s.get("value", s.get("text_value", s.get("keys", ""))))
        how = s.get("how", "auto")
        if how in ("auto", "set"):
            try:
                et = acc.queryEditableText()
                ok = et.setTextContents(text)
                if ok is not False:
                    if text_of(acc) == text or how == "set":
                        return "%s: set %r" % (describe(acc), text)
            except NotImplementedError:
                if how == "set":
                    raise StepFailed("%s has no EditableText" % describe(acc))
            except Exception as ex:
                if how == "set":
                    raise StepFailed("setTextContents failed: %s" % ex)
        # keyboard: focus it (click), select all, type
        try:
            acc.queryComponent().grabFocus()
        except Exception:
            pass
        self.mouse_click(acc)
        if parse_bool(s.get("replace", True)):
            self.xdo("key", "--clearmodifiers", "ctrl+a")
        self.xdo("type", "--delay", str(s.get("delay", 5)), text)
        return "%s: typed %r" % (describe(acc), text)

    def step_read(self, s):
        acc = self.find(s)
        t = text_of(acc)
        if "save" in s:
            self.vars[s["save"]] = t
        check_text(t, s)
        return "%s = %r" % (describe(acc), t)

    def table_of(self, s):
        sel = dict(s)
        sel.setdefault("iface", "Table")
        acc = self.find(sel)
        try:
            return acc, acc.queryTable()
        except NotImplementedError:
            raise StepFailed("%s has no Table interface" % describe(acc))

    def row_texts(self, acc, tab, r):
        cells = []
        for c in range(tab.nColumns):
            try:
                cell = tab.getAccessibleAt(r, c)
                cells.append(text_of(cell) if cell is not None else "")
            except Exception:
                cells.append("?")
        return cells

    def step_rows(self, s):
        acc, tab = self.table_of(s)
        n = int(s.get("n", 5))
        want = s.get("min")
        timeout = float(s.get("timeout", self.args.timeout))
        deadline = time.monotonic() + timeout
        while True:  # 'min' waits for the rows to arrive
            pump()
            rows = tab.nRows
            if want is None or rows >= int(want) or time.monotonic() >= deadline:
                break
            time.sleep(self.args.poll)
        cols = tab.nColumns
        heads = []
        for c in range(cols):
            h = ""
            try:
                h = tab.getColumnDescription(c) or ""
                if not h:
                    hc = tab.getColumnHeader(c)
                    h = text_of(hc) if hc else ""
            except Exception:
                pass
            heads.append(h)
        out = ["rows=%d cols=%d  [%s]" % (rows, cols, " | ".join(heads))]
        first = []
        for r in range(min(n, rows)):
            cells = self.row_texts(acc, tab, r)
            first.append(cells)
            out.append("    %d: %s" % (r, " | ".join(cells)))
        if "save" in s:
            self.vars[s["save"]] = rows
            self.vars[s["save"] + ".rows"] = first
        if want is not None and rows < int(want):
            raise StepFailed("%s has %d rows, want >= %s (waited %.1f s)"
                             % (describe(acc), rows, want, timeout))
        if "max" in s and rows > int(s["max"]):
            raise StepFailed("%s has %d rows, want <= %s" % (describe(acc), rows, s["max"]))
        if "row0" in s and first and not re.search(s["row0"], " | ".join(first[0])):
            raise StepFailed("row 0 %r does not match /%s/" % (" | ".join(first[0]), s["row0"]))
        print("\n".join(out[1:]) if len(out) > 1 else "", end="\n" if len(out) > 1 else "")
        return "%s: %s" % (describe(acc), out[0])

    def step_select(self, s):
        acc, tab = self.table_of(s)
        row = s.get("row")
        if row is None and "match" in s:
            for r in range(min(tab.nRows, int(s.get("scan", 5000)))):
                if re.search(s["match"], " | ".join(self.row_texts(acc, tab, r))):
                    row = r
                    break
            if row is None:
                raise StepFailed("no row matches /%s/" % s["match"])
        row = int(row or 0)
        how = s.get("how", "auto")
        if how in ("auto", "table"):
            try:
                if tab.addRowSelection(row) or tab.isRowSelected(row):
                    return "%s: row %d selected" % (describe(acc), row)
            except Exception:
                pass
            try:
                cell = tab.getAccessibleAt(row, 0)
                idx = cell.getIndexInParent()
                if acc.querySelection().selectChild(idx):
                    return "%s: row %d selected (Selection)" % (describe(acc), row)
            except Exception:
                pass
            if how == "table":
                raise StepFailed("could not select row %d through AT-SPI" % row)
        cell = tab.getAccessibleAt(row, 0)
        return "%s: row %d %s" % (describe(acc), row, self.mouse_click(cell))

    def step_menu(self, s):
        path = s.get("path") or s.get("arg")
        if not path:
            raise StepFailed("menu needs a path like File/Open...")
        parts = [p for p in re.split(r"(?<!\\)/", path) if p]
        parts = [p.replace("\\/", "/") for p in parts]
        how = s.get("how", "auto")
        timeout = float(s.get("timeout", self.args.timeout))
        # top level: a menu item in the menu bar
        cur = self.find({"role": "menu item", "name": "^%s$" % re.escape(parts[0]),
                         "timeout": timeout})
        done = []
        for depth, part in enumerate(parts):
            if depth > 0:
                cur = self.find_menu_child(cur, part, timeout)
            last = depth == len(parts) - 1
            t0 = now_ms()
            e = extents(cur) if last else None
            if how == "mouse" or (how == "auto" and last and depth > 0 and e and e[2] > 0
                                  and "showing" in states_of(cur)):
                # the leaf of an open menu is clicked like a person would:
                # an AT-SPI Press on it is answered only after the slot
                # returns, which for a modal dialog is when it closes
                r = self.mouse_click(cur)
            else:
                r = self.do_action(cur, ["Press", "Click", "Activate", "Toggle"] if last
                                   else ["ShowMenu", "Press", "Click", "Activate"])
                if r is None:
                    r = self.mouse_click(cur)
            done.append("%s(%s, %.0f ms)" % (part, r, now_ms() - t0))
        return " > ".join(done)

    def find_menu_child(self, item, name, timeout):
        rx = "^%s$" % re.escape(name)
        deadline = time.monotonic() + timeout
        while True:
            pump()
            # Qt hangs the popup QMenu under its menu item; fall back to any
            # showing menu in the app.
            cands = []
            for acc, _ in self.walk(item, self.args.max_children):
                cands.append(acc)
            for acc in cands:
                if norm_role(role_name(acc)) in ("menu item", "check menu item", "radio menu item",
                                                 "menu") and re.search(rx, acc_name(acc)) \
                        and acc is not item and "showing" in states_of(acc):
                    return acc
            for acc in self.find_all({"name": rx}):
                if norm_role(role_name(acc)).endswith("menu item") or norm_role(role_name(acc)) == "menu":
                    return acc
            if time.monotonic() >= deadline:
                raise StepFailed("menu item %r did not show under %s" % (name, describe(item)))
            time.sleep(self.args.poll)

    def x_focus(self, win_rx=None):
        """Xvfb has no window manager: when a dialog closes, the X input focus
        falls back to the root window and key presses go nowhere. Give the
        focus back to one of the program's windows (the one named win_rx, or
        the one AT-SPI calls active, or the last one mapped)."""
        pid = str(self.sess.app.pid)
        try:
            cur = self.xdo("getwindowfocus").strip()
            if win_rx is None and self.xdo("getwindowpid", cur).strip() == pid:
                return "focus kept"
        except StepFailed:
            pass
        try:
            if win_rx is not None:
                wins = self.xdo("search", "--onlyvisible", "--name", win_rx).split()
            else:
                wins = self.xdo("search", "--onlyvisible", "--pid", pid).split()
        except StepFailed:
            wins = []
        if not wins:
            return "no window to focus"
        target = wins[-1]
        if win_rx is None:
            active = [acc_name(w) for w in children(self.app()) if "active" in states_of(w)]
            for w in wins:
                try:
                    if active and self.xdo("getwindowname", w).strip() == active[0]:
                        target = w
                except StepFailed:
                    pass
        self.xdo("windowfocus", "--sync", target)
        return "focused X window %s" % target

    def step_key(self, s):
        keys = s.get("keys") or s.get("arg")
        if not keys:
            raise StepFailed("key needs keys, e.g. key Return or key ctrl+o")
        note = self.x_focus(s.get("win"))
        if "role" in s or "name" in s:  # focus a widget first
            acc = self.find(s)
            try:
                acc.queryComponent().grabFocus()
            except Exception:
                pass
        self.xdo("key", "--clearmodifiers", "--delay", "30", *keys.split())
        return "keys %s (%s)" % (keys, note)

    def step_xtype(self, s):
        text = s.get("value") or s.get("arg") or ""
        self.x_focus(s.get("win"))
        self.xdo("type", "--delay", str(s.get("delay", 5)), text)
        return "typed %r" % text

    def step_focus(self, s):
        acc = self.find(s)
        try:
            if acc.queryComponent().grabFocus():
                return "%s focused" % describe(acc)
        except Exception:
            pass
        return "%s: %s" % (describe(acc), self.mouse_click(acc))

    def step_screenshot(self, s):
        out = s.get("file") or s.get("arg") or "shot.png"
        if not os.path.isabs(out):
            out = os.path.join(self.outdir, out)
        os.makedirs(os.path.dirname(out) or ".", exist_ok=True)
        p = subprocess.run(["import", "-window", "root", out], env=self.sess.env,
                           capture_output=True, text=True, timeout=60)
        if p.returncode != 0:
            xwd = subprocess.run(["xwd", "-root", "-silent"], env=self.sess.env,
                                 capture_output=True, timeout=60)
            p = subprocess.run(["convert", "xwd:-", out], input=xwd.stdout,
                               capture_output=True, timeout=60)
            if p.returncode != 0:
                raise StepFailed("screenshot failed: %s" % p.stderr)
        return out

    def step_dump(self, s):
        out = s.get("file") or s.get("arg") or "tree.txt"
        if not os.path.isabs(out):
            out = os.path.join(self.outdir, out)
        n = self.dump(out)
        return "%d nodes -> %s" % (n, out)

    def step_exits(self, s):
        """The program ends by itself (a quit the script asked for) within
        the time-out, with exit code code= (0)."""
        timeout = float(s.get("timeout", self.args.timeout))
        want = int(s.get("code", 0))
        try:
            rc = self.sess.app.wait(timeout)
        except subprocess.TimeoutExpired:
            raise StepFailed("program still running after %.1f s" % timeout)
        if rc != want:
            raise StepFailed("program exited with code %s, not %d; its output:\n%s"
                             % (rc, want, self.sess.app_log_tail()))
        return "exit code %d" % rc

    def step_sleep(self, s):
        sec = float(s.get("seconds") or s.get("arg") or 1)
        time.sleep(sec)
        return "%.2f s" % sec

    def step_assert(self, s):
        if "var" in s:
            if s["var"] not in self.vars:
                raise StepFailed("no saved value %r" % s["var"])
            v = self.vars[s["var"]]
            if isinstance(v, int):
                check_number(v, s)
            else:
                check_text(str(v), s)
            return "%s = %r" % (s["var"], v)
        what = s.get("what", "text")
        if what == "rows":
            acc, tab = self.table_of(s)
            check_number(tab.nRows, s)
            return "%s rows=%d" % (describe(acc), tab.nRows)
        if what == "exists":
            acc = self.find(s)
            return describe(acc)
        if what == "absent":
            self.find(s, timeout=float(s.get("timeout", 0)), gone=True)
            return "absent"
        if what == "state":
            acc = self.find({k: v for k, v in s.items() if k != "state"})
            st = states_of(acc)
            for want in re.split(r"[,\s]+", s.get("has", "")):
                if want and want not in st:
                    raise StepFailed("%s lacks state %s (has %s)" % (describe(acc), want, sorted(st)))
            for no in re.split(r"[,\s]+", s.get("lacks", "")):
                if no and no in st:
                    raise StepFailed("%s has state %s" % (describe(acc), no))
            return "%s states ok" % describe(acc)
        acc = self.find(s)
        t = text_of(acc)
        check_text(t, s)
        return "%s = %r" % (describe(acc), t)

    STEPS = {
        "wait": "step_wait", "click": "step_click", "press": "step_click",
        "type": "step_type", "read": "step_read", "rows": "step_rows",
        "select": "step_select", "menu": "step_menu", "key": "step_key",
        "keys": "step_key", "xtype": "step_xtype", "focus": "step_focus",
        "screenshot": "step_screenshot", "shot": "step_screenshot",
        "dump": "step_dump", "sleep": "step_sleep", "assert": "step_assert",
        "exits": "step_exits",
    }

    TAKES_ARG = {"menu", "key", "keys", "xtype", "screenshot", "shot", "dump", "sleep"}

    def run(self, steps):
        failed = False
        for i, s in enumerate(steps, 1):
            verb = s.get("do")
            name = self.STEPS.get(verb)
            label = "%d %s %s" % (i, verb, describe_sel(s, for_step=True))
            t0 = now_ms()
            try:
                if name is None:
                    raise StepFailed("unknown step %r (known: %s)" % (verb, ", ".join(sorted(self.STEPS))))
                if "arg" in s and verb not in self.TAKES_ARG:
                    raise StepFailed("stray word(s) %r: write key=value, and quote values"
                                     " with spaces, e.g. role=\"push button\"" % s["arg"])
                self.app()
                detail = getattr(self, name)(s)
                ms = now_ms() - t0
                print("ok      %-60s %7.0f ms  %s" % (label, ms, detail))
                self.results.append({"step": i, "do": verb, "ok": True, "ms": round(ms, 1),
                                     "detail": str(detail)})
            except StepFailed as ex:
                ms = now_ms() - t0
                print("FAILED: %s: %s  (%.0f ms)" % (label, ex, ms))
                self.results.append({"step": i, "do": verb, "ok": False, "ms": round(ms, 1),
                                     "error": str(ex)})
                failed = True
            except Exception as ex:  # D-Bus errors, dead widgets, ...
                ms = now_ms() - t0
                print("FAILED: %s: %s: %s  (%.0f ms)" % (label, type(ex).__name__, ex, ms))
                self.results.append({"step": i, "do": verb, "ok": False, "ms": round(ms, 1),
                                     "error": "%s: %s" % (type(ex).__name__, ex)})
                failed = True
            sys.stdout.flush()
            if failed:
                if self.args.shot_on_fail:
                    try:
                        print("        screenshot on failure: %s"
                              % self.step_screenshot({"file": self.args.shot_on_fail}))
                    except Exception as ex:
                        print("        (no screenshot: %s)" % ex)
                return False
        return True

    # -- dump --------------------------------------------------------------
    def dump(self, path):
        app = self.app()
        lines = []
        count = 0
        maxc = self.args.dump_children

        def rec(acc, depth, idx_path):
            nonlocal count
            count += 1
            r, n = role_name(acc), acc_name(acc)
            st = sorted(states_of(acc) & {"showing", "visible", "enabled", "sensitive", "focused",
                                           "focusable", "selected", "checked", "editable",
                                           "active", "modal", "expanded", "collapsed",
                                           "pressed", "multi-line", "single-line"})
            e = extents(acc)
            bits = ["%s%s %r" % ("  " * depth, r, n)]
            if st:
                bits.append("[" + ",".join(st) + "]")
            if e:
                bits.append("@%d,%d %dx%d" % e)
            acts = action_names(acc)
            if acts:
                bits.append("actions=" + ",".join(acts))
            ifs = [x for x in interfaces(acc) if x in ("Text", "EditableText", "Table",
                                                      "Selection", "Value")]
            if ifs:
                bits.append("ifaces=" + ",".join(ifs))
            if "Text" in ifs or "Value" in ifs:
                t = text_of(acc)
                if t != n:
                    bits.append("text=%r" % (t[:80] + ("..." if len(t) > 80 else "")))
            if "Table" in ifs:
                try:
                    tab = acc.queryTable()
                    bits.append("table=%dx%d" % (tab.nRows, tab.nColumns))
                except Exception:
                    pass
            bits.append("path=" + idx_path)
            lines.append("  ".join(bits))
            try:
                total = acc.childCount
            except Exception:
                total = 0
            for i, c in enumerate(children(acc, maxc)):
                rec(c, depth + 1, "%s/%d" % (idx_path, i))
            if total > maxc:
                lines.append("%s... %d more children not listed (--dump-children)"
                             % ("  " * (depth + 1), total - maxc))

        rec(app, 0, "app")
        with open(path, "w") as f:
            f.write("# accessible tree of pid %d (%s), role 'name' [states] @x,y wxh"
                    " actions ifaces\n" % (self.sess.app.pid, " ".join(self.args.program)))
            f.write("\n".join(lines) + "\n")
        return count


def describe(acc):
    return "%s %r" % (role_name(acc), acc_name(acc))


def describe_sel(s, for_step=False):
    bits = []
    for k in ("role", "name", "iface", "win", "text", "path", "arg", "keys", "file", "var",
              "what", "row"):
        if k in s:
            bits.append("%s=%s" % (k, s[k]) if k not in ("arg",) else str(s[k]))
    return " ".join(bits) if bits else ("(any)" if not for_step else "")


def check_text(t, s):
    if "equals" in s and t != str(s["equals"]):
        raise StepFailed("text %r != %r" % (t, s["equals"]))
    if "contains" in s and str(s["contains"]) not in t:
        raise StepFailed("text %r does not contain %r" % (t, s["contains"]))
    if "match" in s and not re.search(str(s["match"]), t):
        raise StepFailed("text %r does not match /%s/" % (t, s["match"]))


def check_number(v, s):
    for k, op in (("min", lambda a, b: a >= b), ("max", lambda a, b: a <= b),
                  ("equals", lambda a, b: a == b)):
        if k in s and not op(v, int(s[k])):
            raise StepFailed("value %d fails %s %s" % (v, k, s[k]))


# --------------------------------------------------------------------------
# script parsing

def parse_script(path):
    with open(path) as f:
        src = f.read()
    if path.endswith(".json") or src.lstrip().startswith("["):
        steps = json.loads(src)
        for s in steps:
            if "do" not in s:
                raise ValueError("JSON step without 'do': %r" % s)
            for k, v in list(s.items()):
                if not isinstance(v, str) and k not in ("do",):
                    s[k] = str(v) if not isinstance(v, bool) else v
        return steps
    steps = []
    for n, line in enumerate(src.splitlines(), 1):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        try:
            toks = shlex.split(line, comments=True)
        except ValueError as ex:
            raise ValueError("line %d: %s" % (n, ex))
        if not toks:
            continue
        s = {"do": toks[0], "line": n}
        pos = []
        for t in toks[1:]:
            m = re.match(r"^([A-Za-z_][A-Za-z0-9_.]*)=(.*)$", t, re.S)
            if m:
                s[m.group(1)] = m.group(2)
            else:
                pos.append(t)
        if pos:
            s["arg"] = " ".join(pos)
        steps.append(s)
    return steps


# --------------------------------------------------------------------------

def main():
    ap = argparse.ArgumentParser(
        description="Drive a GUI program over AT-SPI inside a private Xvfb + D-Bus.",
        usage="%(prog)s [options] -- PROGRAM [ARGS...]")
    ap.add_argument("--script", help="steps file (.json list or line syntax)")
    ap.add_argument("--dump", help="write the accessible tree to this file (after the"
                    " script, or once the app is up if there is no script)")
    ap.add_argument("--dump-children", type=int, default=40,
                    help="list at most this many children per node in dumps (40)")
    ap.add_argument("--home", help="HOME for the program (default: fresh temp folder)")
    ap.add_argument("--runtime-dir", help="XDG_RUNTIME_DIR (default: fresh temp folder)")
    ap.add_argument("--env", action="append", default=[], metavar="K=V",
                    help="extra environment variable for the program (repeatable)")
    ap.add_argument("--screen", default="1280x800x24", help="Xvfb screen (1280x800x24)")
    ap.add_argument("--timeout", type=float, default=10.0, help="default step time-out, s")
    ap.add_argument("--start-timeout", type=float, default=20.0,
                    help="time for the program to appear on AT-SPI, s")
    ap.add_argument("--action-timeout", type=float, default=1.0,
                    help="how long to wait for the answer to an AT-SPI action, s (1.0)")
    ap.add_argument("--call-timeout", type=int, default=10,
                    help="time-out of other AT-SPI calls, s (10)")
    ap.add_argument("--poll", type=float, default=0.05, help="poll interval, s")
    ap.add_argument("--max-children", type=int, default=60,
                    help="children of a table/tree searched by wait/click (60)")
    ap.add_argument("--outdir", help="folder for screenshots/dumps with relative names (cwd)")
    ap.add_argument("--results", help="write per-step results (JSON lines) here")
    ap.add_argument("--shot-on-fail", default="", help="screenshot file to take on failure")
    ap.add_argument("--keep-tmp", action="store_true", help="keep the temp folder (logs)")
    ap.add_argument("--hold", type=float, default=0.0,
                    help="seconds to keep the program running after the script")
    ap.add_argument("-v", "--verbose", action="store_true")
    ap.add_argument("program", nargs=argparse.REMAINDER)
    args = ap.parse_args()
    if args.program and args.program[0] == "--":
        args.program = args.program[1:]
    if not args.program:
        ap.error("give the program to run after --")
    if not args.script and not args.dump:
        ap.error("give --script and/or --dump")
    steps = parse_script(args.script) if args.script else []
    extra = {}
    for kv in args.env:
        k, _, v = kv.partition("=")
        extra[k] = v

    for tool in ("Xvfb", "dbus-daemon", "dbus-send", "xdotool", "import"):
        if not shutil.which(tool):
            log("missing %s; scripts/setup.sh installs it" % tool)
            return 2

    sess = Session(args)

    def on_signal(signum, frame):
        raise KeyboardInterrupt("signal %d" % signum)

    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, on_signal)

    rc = 1
    drv = None
    try:
        sess.start()
        import_atspi()
        Atspi.set_timeout(args.call_timeout * 1000, 15000)
        prog = list(args.program)
        if os.sep in prog[0] or os.path.exists(prog[0]):
            prog[0] = os.path.abspath(prog[0])
        sess.start_app(prog, extra)
        drv = Driver(sess, args)
        t0 = now_ms()
        try:
            drv.find_app(args.start_timeout)
            print("ok      0 start %-52s %7.0f ms  app on AT-SPI as %r"
                  % (" ".join(args.program)[:52], now_ms() - t0, acc_name(drv.app_acc)))
        except StepFailed as ex:
            print("FAILED: 0 start: %s" % ex)
            return 1
        ok = drv.run(steps)
        if args.dump:
            try:
                n = drv.dump(args.dump)
                log("dumped %d nodes to %s" % (n, args.dump))
            except Exception as ex:
                log("dump failed: %s" % ex)
                ok = False
        if args.hold:
            time.sleep(args.hold)
        total = sum(r["ms"] for r in drv.results)
        slow = max(drv.results, key=lambda r: r["ms"]) if drv.results else None
        print("%s: %d steps, %d ok, %.0f ms total%s" % (
            "PASS" if ok else "FAIL", len(drv.results), sum(1 for r in drv.results if r["ok"]),
            total, (", slowest step %d (%s) %.0f ms" % (slow["step"], slow["do"], slow["ms"]))
            if slow else ""))
        rc = 0 if ok else 1
    except KeyboardInterrupt as ex:
        print("FAILED: interrupted (%s)" % (ex or "Ctrl-C"))
        rc = 130
    except RuntimeError as ex:
        print("FAILED: environment: %s" % ex)
        rc = 2
    finally:
        if drv is not None and args.results:
            with open(args.results, "w") as f:
                for r in drv.results:
                    f.write(json.dumps(r) + "\n")
        if sess.app is not None and sess.app.poll() is not None and rc != 0:
            log("program exit code %s; last output:\n%s" % (sess.app.returncode,
                                                             sess.app_log_tail()))
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        sess.teardown()
    return rc


if __name__ == "__main__":
    import importlib.util
    if importlib.util.find_spec("pyatspi") is None:
        # pyatspi is a Debian package (python3-pyatspi): use Debian's python
        if os.path.realpath(sys.executable) != os.path.realpath("/usr/bin/python3") \
                and os.path.exists("/usr/bin/python3"):
            os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
        sys.exit("atspi_drive: no pyatspi; apt-get install python3-pyatspi gir1.2-atspi-2.0")
    sys.exit(main())
