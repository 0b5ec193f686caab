#!/bin/sh
# The manual pages say what the program does. Arguments: the configured tolva-sampler.1 and
# tolva-sampler-ctl.1, and the source tree.
#
#   - each page renders with groff -man -Tutf8 -ww without a single warning;
#   - every line the pages document under OUTPUT and DIAGNOSTICS is one the program prints:
#     each literal piece of it (the bold parts, eight characters or more) is in the sources or
#     in the tests' expected output, as written or with its quotes escaped for C++;
#   - the exit statuses the pages list are those of the programs: 0 and 1 for the sampler,
#     the command's CtlStatus values;
#   - the command's page lists every key escape its request parser knows, and writes the
#     backslash escape as a single backslash pair: \e renders as backslash-e, never \e\e.
set -u
sampler_page=$1
ctl_page=$2
source_dir=$3
failed=0
fail() {
  echo "$*"
  failed=1
}

render() { groff -man -Tutf8 -ww -P-cbou "$1"; }

for page in "$sampler_page" "$ctl_page"; do
  warnings=$(render "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$(basename "$page") renders with warnings: $warnings"
done

# The bold literal pieces of the tagged lines of a section: the quoted arguments of .B and .BI
# (every other argument of .BI is italic, a placeholder) right after .TP.
documented_pieces() {
  awk -v section="$2" '
    /^\.SH/ { inside = ($0 ~ section) }
    inside && prev == ".TP" && /^\.BI? "/ {
      line = $0
      sub(/^\.BI? /, "", line)
      n = 0
      while (match(line, /"[^"]*"|[^ "]+/)) {
        piece = substr(line, RSTART, RLENGTH)
        line = substr(line, RSTART + RLENGTH)
        sub(/^ +/, "", line)
        if ($0 ~ /^\.BI / && n % 2 == 1) { n++; continue }
        n++
        gsub(/^"|"$/, "", piece)
        print piece
      }
    }
    { prev = $0 }
  ' "$1" | sed -e 's/\\-/-/g' -e 's/\\\[dq\]/"/g' -e 's/\\&//g' -e 's/\\e/\\/g'
}

sources_and_tests() { grep -rF --include='*.cpp' --include='*.hpp' -e "$1" \
  "$source_dir/src" "$source_dir/tests/unit" "$source_dir/tests/device" \
  "$source_dir/tests/system" >/dev/null; }

for section in OUTPUT DIAGNOSTICS; do
  documented_pieces "$sampler_page" "$section" | while IFS= read -r piece; do
    [ "${#piece}" -ge 8 ] || continue
    escaped=$(printf '%s' "$piece" | sed 's/"/\\"/g')
    sources_and_tests "$piece" || sources_and_tests "$escaped" ||
      { echo "tolva-sampler.1 $section documents \"$piece\", which the program never prints"; exit 1; }
  done || failed=1
done

exit_statuses() {
  awk '/^\.SH/ { inside = ($0 ~ /EXIT STATUS/) }
       inside && prev == ".TP" && /^\.B [0-9]+$/ { print $2 } { prev = $0 }' "$1" | tr '\n' ' '
}
[ "$(exit_statuses "$sampler_page")" = "0 1 " ] ||
  fail "tolva-sampler.1 lists the exit statuses $(exit_statuses "$sampler_page"), not 0 1"
grep -q 'return 0;' "$source_dir/src/main.cpp" && grep -q 'return 1;' "$source_dir/src/main.cpp" ||
  fail "src/main.cpp no longer returns 0 and 1"
ctl_statuses=$(sed -n 's/^ *[A-Za-z]* = \([0-9]*\),.*/\1/p' \
  "$source_dir/src/control_protocol/client.hpp" | tr '\n' ' ')
[ "$(exit_statuses "$ctl_page")" = "$ctl_statuses" ] ||
  fail "tolva-sampler-ctl.1 lists the exit statuses $(exit_statuses "$ctl_page"), the command has $ctl_statuses"

rendered_ctl=$(render "$ctl_page" 2>/dev/null)
known=$(sed -n 's/.*(known: \(.*\))");$/\1/p' "$source_dir/src/control_protocol/request.cpp" |
  sed 's/\\\\/\\/g')
[ -n "$known" ] || fail "the request parser's list of escapes was not found"
for escape in $known; do
  printf '%s\n' "$rendered_ctl" | grep -qF -- "$escape" ||
    fail "tolva-sampler-ctl.1 does not list the key escape $escape"
done
printf '%s\n' "$rendered_ctl" | grep -qE '\\e +\(Escape\)' ||
  fail "tolva-sampler-ctl.1 does not render the Escape key as \\e"
printf '%s\n' "$rendered_ctl" | grep -qE '(^|[^\\])\\\\ +\(the backslash itself\)' ||
  fail "tolva-sampler-ctl.1 does not render the backslash escape as \\\\"
if printf '%s\n' "$rendered_ctl" | grep -qF -e '\e\e' -e '\ee'; then
  fail "tolva-sampler-ctl.1 renders an escape twice: $(printf '%s\n' "$rendered_ctl" | grep -F -e '\e\e' -e '\ee')"
fi
exit $failed
