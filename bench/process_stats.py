# What the benchmarks read of the processes they run (they put bench/ on
# PYTHONPATH): of the server that `quillmote open` runs, from /proc, its
# resident memory, its processor time and its minor page faults so far; of
# a command run to its end, its wall time, processor time and page faults.
import os
import subprocess
import time


def _stat_fields(pid):
    # The fields after the command name, which may itself hold spaces.
    return open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()


def rss_mib(pid):
    for line in open("/proc/%d/status" % pid):
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) // 1024
    return -1


def cpu_seconds(pid):
    fields = _stat_fields(pid)
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def minor_faults(pid):
    return int(_stat_fields(pid)[7])


def run_to_end(argv, env=None):
    """Runs a command to its end, its output discarded: (wall seconds,
    processor seconds of it and of the children it reaped, their minor page
    faults, its exit status), from the kernel's accounting (wait4)."""
    start = time.perf_counter()
    child = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_minflt, child.returncode
