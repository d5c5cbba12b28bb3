# shellcheck shell=bash
# Helpers shared by .ci/run and .ci/debian-image.sh (sourced; bash).

# readme_block N: the README's Nth indented code block, one line.
readme_block() {
  awk -v want="$1" '/^    / { if (!inblock) block++; inblock = 1; if (block == want) { sub(/^    /, ""); print }; next }
                    $0 != "" { inblock = 0 }' README.md
}

# readme_test_packages: the packages of the README's test command (its
# second code block), one line.
readme_test_packages() {
  local block
  block=$(readme_block 2)
  case $block in
    *"apt-get install"*"&& cmake --workflow --preset test") ;;
    *) echo "ci: the README's second code block is not 'apt-get install ... && cmake --workflow --preset test'" >&2
       return 1 ;;
  esac
  sed 's/.*apt-get install//; s/&&.*//' <<<"$block" | tr ' ' '\n' | grep -v '^-' | grep . | tr '\n' ' '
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
