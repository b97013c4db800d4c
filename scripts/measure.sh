# The measuring helpers of the bench scripts (scripts/bench-*.sh), sourced by
# them after they set $work, the folder for the measurements.
#   measure NAME COMMAND...  runs COMMAND after a flush of written data, its wall
#                            seconds, peak resident KiB, user and system seconds
#                            into $work/NAME.time
#   secs NAME, cpu_secs NAME, kib NAME   read them back (CPU: user + system)
#   size FILE                its size in bytes
#   line NAME OURS BASELINE UNIT [NOTE]  prints
#       "NAME: ours <x>, baseline <y>, ratio <x/y> (NOTE)"   UNIT: B, s or MiB

measure() {
    m_name=$1
    shift
    sync
    /usr/bin/time -f "%e %M %U %S" -o "$work/$m_name.time" "$@"
}
secs() { cut -d' ' -f1 "$work/$1.time"; }
cpu_secs() { awk '{ printf "%.2f", $3 + $4 }' "$work/$1.time"; }
kib() { cut -d' ' -f2 "$work/$1.time"; }
size() { wc -c <"$1" | tr -d ' '; }
line() {
    python3 - "$@" <<'PY'
import sys
name, ours, base, unit = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
note = f" ({sys.argv[5]})" if len(sys.argv) > 5 else ""
fmt = {"B": "{:.0f} B", "s": "{:.2f} s", "MiB": "{:.0f} MiB"}[unit]
print(f"{name}: ours {fmt.format(ours)}, baseline {fmt.format(base)}, ratio {ours / base:.3f}{note}")
PY
}
