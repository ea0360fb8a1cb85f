#!/bin/sh
# Waits until the Kubernetes Job JOB has ended, either way, and says how.
#
#   wait_job.sh JOB [--timeout SECONDS] [--interval SECONDS]
#
# `kubectl wait --for=condition=complete` would wait out its whole timeout
# for a Job that has failed (its --for takes one condition), so this asks
# for the Job's conditions (`kubectl get job/JOB -o jsonpath=…`) every
# --interval seconds (default 30) until one of the two that end a Job is
# true, for at most --timeout seconds (default 86400, 24 h):
#   Complete   "job/JOB complete", status 0;
#   Failed     "error: job/JOB failed: REASON: MESSAGE", the Job's own
#              words (BackoffLimitExceeded: Job has reached the specified
#              backoff limit), status 1;
#   neither    "error: job/JOB has neither completed nor failed within
#              SECONDS s", status 1.
# A kubectl that fails (no such Job, no cluster) ends it with kubectl's own
# message and status 1: running it again goes on waiting. kubectl is
# $KUBECTL, or `kubectl` on the PATH, with its current context and
# namespace. Status 2 for a usage error.
set -eu
usage="wait_job.sh JOB [--timeout SECONDS] [--interval SECONDS]"
here=$(CDPATH='' cd -- "$(dirname -- "$0")" && pwd)
. "$here/../common.sh"

kubectl=${KUBECTL:-kubectl}
[ $# -ge 1 ] || usage
job=$1
shift
timeout=86400
interval=30
while [ $# -gt 0 ]; do
  case $1 in
    --timeout | --interval)
      [ $# -ge 2 ] || usage
      option=$1 value=$2
      shift 2
      ;;
    --timeout=* | --interval=*)
      option=${1%%=*} value=${1#*=}
      shift
      ;;
    *) usage ;;
  esac
  read_number "$value" 4294967295 || die "invalid value '$value' for '$option': not a decimal integer"
  if [ "$option" = --timeout ]; then timeout=$number; else interval=$number; fi
done

# The Job's conditions that are true, one a line: type, reason and message
# separated by tabs.
true_conditions='{range .status.conditions[?(@.status=="True")]}{.type}{"\t"}{.reason}{"\t"}{.message}{"\n"}{end}'
tab=$(printf '\t')
scratch=$(mktemp -d "${TMPDIR:-/tmp}/quillmote-wait.XXXXXX") || die "cannot create a scratch directory"
deadline=$(($(date +%s) + timeout))
while :; do
  run_child "$kubectl" get "job/$job" -o "jsonpath=$true_conditions" >"$scratch/conditions" || exit 1
  while IFS=$tab read -r type reason message; do
    case $type in
      Complete)
        echo "job/$job complete"
        exit 0
        ;;
      Failed) die "job/$job failed: $reason: $message" ;;
    esac
  done <"$scratch/conditions"
  [ "$(date +%s)" -lt "$deadline" ] || die "job/$job has neither completed nor failed within $timeout s"
  run_child sleep "$interval"
done
