# What the benchmarks that drive `quillmote open` read of the server
# process from /proc (they put bench/ on PYTHONPATH): its resident memory,
# its processor time and its minor page faults so far.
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
