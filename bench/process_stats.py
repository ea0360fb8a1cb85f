# What the benchmarks read of a process from /proc (they put bench/ on
# PYTHONPATH): for those that drive `quillmote open`, the server's resident
# memory, its processor time and its minor page faults so far; for
# render_memory.sh, a process and every process below it (a batch command's
# workers) with their resident and proportional memory.
import os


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
