# What the benchmarks read of the processes they run (they put bench/ on
# PYTHONPATH): of the server that `quillmote open` runs, from /proc, its
# resident memory, its processor time and its minor page faults so far; for
# render_memory.sh, a process and every process below it (a batch command's
# workers) with their resident and proportional memory; of a command run to
# its end, its wall time, processor time and page faults.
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


def process_tree(pid):
    """pid and every process below it that is still there."""
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        try:
            for task in os.listdir("/proc/%d/task" % p):
                todo += [int(c) for c in open("/proc/%d/task/%s/children" % (p, task)).read().split()]
        except OSError:
            pass
    return out


def memory_kib(pid):
    """(Rss, Pss, VmHWM) of pid in KiB: its resident memory, the same with
    each page shared with other processes counted as its share of it, and
    its resident peak; zeros once it has gone."""
    rss = pss = hwm = 0
    try:
        for line in open("/proc/%d/smaps_rollup" % pid):
            if line.startswith("Rss:"):
                rss = int(line.split()[1])
            elif line.startswith("Pss:"):
                pss = int(line.split()[1])
        for line in open("/proc/%d/status" % pid):
            if line.startswith("VmHWM:"):
                hwm = int(line.split()[1])
    except OSError:
        pass
    return rss, pss, hwm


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
