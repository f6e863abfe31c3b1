#!/bin/sh
# scripts/bench against a build folder of stand-in benchmarks: one that fails,
# one that dies by a signal after writing temporary files, one that checks the
# folders it is given. Every one runs, the failed ones are named with their
# status at the end, and nothing is left in the caller's temporary folder.
# Usage: check_bench_runner.sh SCRIPTS_BENCH WORK_FOLDER
set -u
runner=$1
work=$2
rm -rf "$work"
mkdir -p "$work/build/bench/bin" "$work/tmp"
fail=0
say() { echo "check_bench_runner: $*"; fail=1; }

bin="$work/build/bench/bin"
cat > "$bin/a_fails" <<'SCRIPT'
#!/bin/sh
echo ran > "$TOMELET_BENCH_DATA/../a_ran"
exit 3
SCRIPT
cat > "$bin/b_dies" <<'SCRIPT'
#!/bin/sh
mkdir -p "$TMPDIR/left-by-b" && echo x > "$TMPDIR/left-by-b/file"
mkdir -p "$TOMELET_BENCH_DATA/b" && echo x > "$TOMELET_BENCH_DATA/b/file"
kill -SEGV $$
SCRIPT
cat > "$bin/c_checks" <<'SCRIPT'
#!/bin/sh
# The folders are private, apart from each other and inside the run's folder.
for d in "$TMPDIR" "$TOMELET_BENCH_DATA" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"; do
    [ -d "$d" ] || { echo "c_checks: no folder $d"; exit 5; }
    [ "$(stat -c %a "$d")" = 700 ] || { echo "c_checks: $d is not 0700"; exit 6; }
done
[ "$TMPDIR" != "$TOMELET_BENCH_DATA" ] || { echo "c_checks: one folder for both"; exit 7; }
case "$XDG_DATA_HOME" in "$(dirname "$TMPDIR")"/*) ;; *) echo "c_checks: user data outside the run's folder"; exit 10 ;; esac
[ -n "${PYTHONDONTWRITEBYTECODE:-}" ] || { echo "c_checks: python may write bytecode"; exit 8; }
echo ran > "$TMPDIR/c_ran"
if [ -x "$(dirname "$0")/a_fails" ] && [ ! -f "$TOMELET_BENCH_DATA/../a_ran" ]; then
    echo "c_checks: a_fails did not run first"; exit 9
fi
echo "c_checks ran"
SCRIPT
printf 'not a program\n' > "$bin/d_not_executable"
# Google Benchmark's table: a measurement that stopped with an error, and one
# left out for want of its peer; the program itself exits 0.
cat > "$bin/e_errs" <<'SCRIPT'
#!/bin/sh
echo "Upload/iterations:3/real_time      ERROR OCCURRED: 'incomplete pull'"
echo "Trim/iterations:3/real_time        ERROR OCCURRED: 'convert is not installed (install it)'"
echo "Other/real_time        12 ms        3 ms        5"
SCRIPT
chmod +x "$bin/a_fails" "$bin/b_dies" "$bin/c_checks" "$bin/e_errs"

out="$work/out"
TMPDIR="$work/tmp" BUILD="$work/build" "$runner" > "$out" 2>&1
status=$?
[ "$status" = 1 ] || say "exit status $status, expected 1"
grep -q "^== c_checks$" "$out" || say "c_checks was not run after the failures"
grep -q "^c_checks ran$" "$out" || say "c_checks failed"
grep -q "^== a_fails failed with exit status 3$" "$out" || say "a_fails' status not reported"
grep -q "^== b_dies failed with exit status 139$" "$out" || say "b_dies' status not reported"
grep -q "^benchmarks that failed: a_fails(3) b_dies(139) e_errs(error)$" "$out" || say "no summary of the failures"
grep -q "^e_errs: Upload/iterations:3/real_time ERROR OCCURRED: 'incomplete pull'$" "$out" ||
    say "the measurement error is not listed"
grep -A1 "^measurements left out" "$out" | grep -q "^e_errs: Trim/" || say "the missing peer is not listed"
grep -q "d_not_executable" "$out" && say "a file that is no program was run"
left=$(ls -A "$work/tmp")
[ -z "$left" ] || say "left in the temporary folder: $left"

# A run where every benchmark passes says so and exits 0, a missing peer
# only listed.
rm "$bin/a_fails" "$bin/b_dies"
sed -i "/incomplete pull/d" "$bin/e_errs"
TMPDIR="$work/tmp" BUILD="$work/build" "$runner" > "$out" 2>&1
status=$?
[ "$status" = 0 ] || say "exit status $status of a passing run"
grep -q "^every benchmark ran to the end$" "$out" || say "a passing run does not say so"
grep -q "^e_errs: Trim/" "$out" || say "a passing run does not list the missing peer"
[ -z "$(ls -A "$work/tmp")" ] || say "a passing run left: $(ls -A "$work/tmp")"

# No benchmarks at all is a failure, not a silent pass.
rm "$bin/c_checks" "$bin/d_not_executable" "$bin/e_errs"
TMPDIR="$work/tmp" BUILD="$work/build" "$runner" > "$out" 2>&1
[ $? = 1 ] || say "a build without benchmarks passed"

[ "$fail" = 0 ] && rm -rf "$work"
[ "$fail" = 0 ] || { echo "--- last output:"; cat "$out"; }
exit "$fail"
