#!/usr/bin/env python3
# 1,000 services side by side with supervisord, taking turns in one run, each supervisor a private instance started
# and stopped by its pid:
# - Tendwell: the program itself (offscreen, with its service center in a network namespace of its own), from a
#   portable folder holding copies of the built tendwell and tendwell-guard and an etc/ with 1,000 auto-started
#   services, each the test child writing its pid to a file and sleeping;
# - supervisord (Debian's supervisor package): the same 1,000 programs, autostart, startsecs=0.
# Figures: the time from starting the supervisor until every program has written its pid file; the time from its
# SIGTERM until it and every program have ended; with all running, the threads of the tendwell process and the
# proportional set size of every Tendwell process (the program, the guard, the launchers), supervisord's own beside;
# - PM2 (from the npm registry, installed by ./dev bench into PM2_PREFIX outside the checkout, at a pinned version): the
#   same 1,000 programs from one ecosystem file (not interpreted, no restart), with a private PM2_HOME, its daemon in
#   a network namespace of its own, ended with `pm2 kill` and then checked, and killed, by its pid. Its figures: the
#   same times (from `pm2 start` until every program runs, from `pm2 kill` until it and every program have ended),
#   the proportional set size of all its processes (the daemon and anything it starts but the programs) and the
#   daemon's threads.
import json
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time

BIN_DIR = "$<TARGET_FILE_DIR:tendwell-guard>"
CHILD = "$<TARGET_FILE:tendwell_child>"
BENCH = "thousand"
SERVICES = 1000
POLL_S = 0.005
GIVE_UP_S = 120
PM2_PREFIX = os.environ.get("PM2_PREFIX", os.path.expanduser("~/.cache/tendwell/pm2-6.0.14"))
PM2 = os.path.join(PM2_PREFIX, "node_modules", ".bin", "pm2")


def figure(name, value, unit, reference=None, goal=None):
    line = {"bench": BENCH, "figure": name, "value": value, "unit": unit, "reference": reference,
            "ratio": value / reference if reference else None, "goal": goal}
    print(json.dumps(line), flush=True)


def median(samples):
    s = sorted(samples)
    mid = len(s) // 2
    return s[mid] if len(s) % 2 else (s[mid - 1] + s[mid]) / 2


def wait_until(done, what):
    deadline = time.monotonic() + GIVE_UP_S
    while not done():
        if time.monotonic() > deadline:
            sys.exit(f"bench_thousand: gave up waiting for {what}")
        time.sleep(POLL_S)


def pids_written(pid_dir):
    pids = []
    for name in os.listdir(pid_dir):
        try:
            with open(os.path.join(pid_dir, name)) as f:
                text = f.read().strip()
            if text:
                pids.append(int(text))
        except OSError:
            pass
    return pids


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X")
    except OSError:
        return False


def parents():
    table = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                with open(f"/proc/{name}/stat") as f:
                    table[int(name)] = int(f.read().rsplit(")", 1)[1].split()[1])
            except OSError:
                pass
    return table


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def threads(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("Threads:"):
                return int(line.split()[1])
    return 0


def tendwell_processes(root, programs):
    # The program and every descendant but the services' own programs (and what they start).
    table = parents()
    result = [root]
    for pid, parent in table.items():
        p = pid
        while p in table and p != root and p not in programs:
            p = table[p]
        if p == root and pid != root and pid not in programs:
            result.append(pid)
    return result


def measure(start_cmd, pid_dir, before_start=None):
    os.makedirs(pid_dir, exist_ok=True)
    started = time.monotonic()
    peer = subprocess.Popen(start_cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=before_start)
    wait_until(lambda: len(pids_written(pid_dir)) >= SERVICES, "every program to run")
    start_ms = (time.monotonic() - started) * 1000
    time.sleep(1)
    programs = set(pids_written(pid_dir))
    own = tendwell_processes(peer.pid, programs)
    pss_mib = sum(pss_kib(pid) for pid in own) / 1024
    print(f"  PSS: the supervisor's own process {pss_kib(peer.pid) / 1024:.1f} MiB, its {len(own) - 1} helper "
          f"processes {pss_mib - pss_kib(peer.pid) / 1024:.1f} MiB", file=sys.stderr, flush=True)
    thread_count = threads(peer.pid)
    stopping = time.monotonic()
    os.kill(peer.pid, signal.SIGTERM)
    wait_until(lambda: peer.poll() is not None and not any(alive(pid) for pid in programs), "every program to end")
    stop_ms = (time.monotonic() - stopping) * 1000
    return start_ms, stop_ms, pss_mib, thread_count


def service_args(pid_dir, n):
    return f"--pid-file {pid_dir}/{n} --sleep -1"


def through_tendwell():
    with tempfile.TemporaryDirectory() as folder:
        for program in ("tendwell", "tendwell-guard"):
            shutil.copy2(os.path.join(BIN_DIR, program), folder)
        etc = os.path.join(folder, "etc")
        os.makedirs(etc)
        pid_dir = os.path.join(folder, "pids")
        services = [{"id": "{%08x-0000-4000-8000-%012x}" % (n, n), "name": f"svc{n}", "bin": CHILD,
                     "args": service_args(pid_dir, n), "encode": "UTF-8", "autostart": True, "autorestart": False}
                    for n in range(SERVICES)]
        with open(os.path.join(etc, "service.conf"), "w") as f:
            json.dump({"service": services}, f)
        with open(os.path.join(etc, "comm.conf"), "w") as f:
            json.dump({"notifyOnExit": False}, f)
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        return measure(["unshare", "-n", "--", os.path.join(folder, "tendwell")], pid_dir, env)


def through_supervisord(supervisord):
    with tempfile.TemporaryDirectory() as folder:
        pid_dir = os.path.join(folder, "pids")
        conf = [f"[supervisord]\nnodaemon=true\nloglevel=warn\nminfds=16384\nlogfile={folder}/supervisord.log\n"
                f"pidfile={folder}/supervisord.pid\nchildlogdir={folder}\n"]
        for n in range(SERVICES):
            conf.append(f"[program:svc{n}]\ncommand={CHILD} {service_args(pid_dir, n)}\nautostart=true\n"
                        "autorestart=false\nstartsecs=0\nredirect_stderr=true\n")
        path = os.path.join(folder, "supervisord.conf")
        with open(path, "w") as f:
            f.write("\n".join(conf))
        return measure([supervisord, "-c", path], pid_dir)


def pm2_daemon(home):
    try:
        with open(os.path.join(home, "pm2.pid")) as f:
            return int(f.read().strip())
    except (OSError, ValueError):
        return None


def through_pm2():
    with tempfile.TemporaryDirectory() as folder:
        pid_dir = os.path.join(folder, "pids")
        os.makedirs(pid_dir)
        home = os.path.join(folder, "pm2home")
        apps = [{"name": f"svc{n}", "script": CHILD, "args": service_args(pid_dir, n), "interpreter": "none",
                 "autorestart": False} for n in range(SERVICES)]
        ecosystem = os.path.join(folder, "ecosystem.json")
        with open(ecosystem, "w") as f:
            json.dump({"apps": apps}, f)
        env = dict(os.environ, PM2_HOME=home)
        quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL, "env": env}
        started = time.monotonic()
        subprocess.run(["unshare", "-n", "--", PM2, "start", ecosystem], check=True, **quiet)
        wait_until(lambda: len(pids_written(pid_dir)) >= SERVICES, "every program to run under PM2")
        start_ms = (time.monotonic() - started) * 1000
        daemon = pm2_daemon(home)
        if daemon is None:
            sys.exit("bench_thousand: PM2 wrote no pid file for its daemon")
        try:
            time.sleep(1)
            programs = set(pids_written(pid_dir))
            own = tendwell_processes(daemon, programs)
            pss_mib = sum(pss_kib(pid) for pid in own) / 1024
            thread_count = threads(daemon)
            stopping = time.monotonic()
            subprocess.run([PM2, "kill"], **quiet)
            wait_until(lambda: not alive(daemon) and not any(alive(pid) for pid in programs), "PM2 to end")
            stop_ms = (time.monotonic() - stopping) * 1000
        finally:
            if alive(daemon):
                os.kill(daemon, signal.SIGKILL)
        return start_ms, stop_ms, pss_mib, thread_count


def main():
    supervisord = shutil.which("supervisord")
    if not supervisord:
        sys.exit("no supervisord: install Debian's supervisor package")
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 65536)), hard))
    if not os.access(PM2, os.X_OK):
        sys.exit(f"no PM2 at {PM2}: ./dev bench installs it")
    runs = max(1, int(os.environ.get("BENCH_RUNS", "3")))
    results = {"tendwell": [], "supervisord": [], "pm2": []}
    order = [("tendwell", through_tendwell), ("supervisord", lambda: through_supervisord(supervisord)),
             ("pm2", through_pm2)]
    for run in range(runs):
        # Each takes each place in turn.
        for name, how in order[run % 3:] + order[:run % 3]:
            result = how()
            results[name].append(result)
            print(f"thousand, {name}: start {result[0]:.0f} ms, stop {result[1]:.0f} ms, PSS {result[2]:.1f} MiB, "
                  f"{result[3]} threads", file=sys.stderr, flush=True)
    ours, theirs, pm2 = results["tendwell"], results["supervisord"], results["pm2"]
    column = lambda results, i: median([r[i] for r in results])
    figure("1,000 services, until every program runs (ref: supervisord)", column(ours, 0), "ms", column(theirs, 0),
           "ratio <= 0.5")
    figure("1,000 services, stopping them all, until every program has ended (ref: supervisord)", column(ours, 1),
           "ms", column(theirs, 1), "ratio <= 1.0")
    figure("1,000 services running, PSS of all Tendwell processes (ref: supervisord's own)", column(ours, 2), "MiB",
           column(theirs, 2), "value <= 150")
    figure("1,000 services running, threads of the tendwell process", column(ours, 3), "threads", None,
           "value <= 32")
    figure("1,000 services, until every program runs (ref: PM2)", column(ours, 0), "ms", column(pm2, 0))
    figure("1,000 services, stopping them all, until every program has ended (ref: PM2)", column(ours, 1), "ms",
           column(pm2, 1))
    figure("1,000 services running, PSS of all Tendwell processes (ref: all PM2 processes)", column(ours, 2), "MiB",
           column(pm2, 2), "ratio < 1.0")
    figure("1,000 services running, threads of the tendwell process (ref: PM2's daemon)", column(ours, 3), "threads",
           column(pm2, 3))


if __name__ == "__main__":
    main()
