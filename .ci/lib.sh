# shellcheck shell=bash
# Helpers shared by .ci/run and .ci/debian-image.sh (sourced; bash).

# readme_command PRESET: the README's set-up command that ends in the
# workflow PRESET (default: build and run the tool; test: every test), one
# line. It is found by its content, not by its place: the one line of an
# indented code block that begins with "apt-get update && apt-get install"
# and runs `cmake --workflow --preset PRESET`, so that examples (fenced or
# indented) anywhere around it do not move it. Fails unless exactly one
# line matches.
readme_command() {
  local found count
  found=$(awk -v preset="$1" '
      /^```/ { fenced = !fenced; next }
      !fenced && /^    apt-get update && apt-get install / {
        line = substr($0, 5)
        if (index(line " ", " && cmake --workflow --preset " preset " ")) print line
      }' README.md)
  count=$(grep -c . <<<"$found")
  if [ "$count" -ne 1 ]; then
    echo "ci: the README has $count set-up commands 'apt-get update && apt-get install ... && cmake --workflow --preset $1' (want 1)" >&2
    return 1
  fi
  printf '%s\n' "$found"
}

# readme_test_packages: the packages of the README's test command, one
# line.
readme_test_packages() {
  local command
  command=$(readme_command test) || return 1
  case $command in
    *"apt-get install"*"&& cmake --workflow --preset test") ;;
    *) echo "ci: the README's test command does not end in '&& cmake --workflow --preset test': $command" >&2
       return 1 ;;
  esac
  sed 's/.*apt-get install//; s/&&.*//' <<<"$command" | tr ' ' '\n' | grep -v '^-' | grep . | tr '\n' ' '
}

# check_skips LOG BUILD_DIR: fails on an integration test that the ctest
# output in LOG reports as skipped (CTest counts a skip as a pass): those
# skip only when they cannot get the engine they prove a recipe against. A
# unit test may skip where the build cannot run it (the sanitizers' runtime
# under a descriptor or address-space limit); it is listed.
check_skips() {
  local log=$1 build=$2 skipped integration name bad=0
  skipped=$({ grep -E '^[[:space:]]*[0-9]+ - .*\(Skipped\)' "$log" || true; } |
            sed -E 's/^[[:space:]]*[0-9]+ - ([^ ]+) .*/\1/' | sort -u)
  [ -n "$skipped" ] || return 0
  integration=$(ctest --test-dir "$build" -N -L integration | sed -nE 's/^[[:space:]]*Test +#[0-9]+: //p')
  for name in $skipped; do
    if grep -qxF "$name" <<<"$integration"; then
      echo "ci: integration test $name was skipped ($build)"
      bad=1
    else
      echo "ci: note: unit test $name was skipped ($build)"
    fi
  done
  if [ "$bad" -ne 0 ]; then
    # Their reasons: what the skipped tests wrote (CTest shows output only
    # of failed tests).
    grep -h '^SKIP: ' "$build/Testing/Temporary/LastTest.log" 2>/dev/null || true
    return 1
  fi
}

# run_logged LOG TITLE COMMAND...: runs COMMAND with its output shown and
# kept in LOG; says its status and how long it took, and the ctest
# summary if there is one. Returns COMMAND's status.
run_logged() {
  local log=$1 title=$2 start=$SECONDS status
  shift 2
  mkdir -p "$(dirname "$log")"
  set +e
  "$@" 2>&1 | tee "$log"
  status=${PIPESTATUS[0]}
  set -e
  echo "ci: $title: status $status in $((SECONDS - start)) s"
  { grep -E '^[0-9]+% tests passed' "$log" || true; } | while IFS= read -r line; do echo "ci: $title: $line"; done
  return "$status"
}

# ci_turn: this run's turn, the number of commits on HEAD's first-parent
# line, so that what CI runs in turn (one cross architecture of seven, ...)
# comes round in order as commits land; in a shallow clone, where that
# count is cut, a number taken from the commit's hash. CI_TURN overrides it.
ci_turn() {
  if [ -n "${CI_TURN:-}" ]; then
    echo "$CI_TURN"
  elif [ "$(git rev-parse --is-shallow-repository 2>/dev/null)" = false ]; then
    git rev-list --count --first-parent HEAD
  else
    local hash
    hash=$(git rev-parse --short=7 HEAD 2>/dev/null) || hash=0
    echo $((16#$hash))
  fi
}
