# shellcheck shell=bash
# What every engine's rehearsal does the same way (sourced after
# tests/integration/lib.sh and guest.sh, with src, build and suite set):
# the guest's image, the release with its signed apt repository, and the
# steps of a page run where a site runs them.

# rehearsal_image: the image of image.sh for $suite (made once, kept in
# $build/deploy-cache); sets image. Skips (77) when it cannot be made.
rehearsal_image() {
    local t0=$SECONDS status=0
    image=$(bash "$deploy_dir/image.sh" "$build/deploy-cache" "$suite") || status=$?
    case $status in
        0) ;;
        77) exit 77 ;;
        *) fail "image.sh $suite failed" ;;
    esac
    echo "guest image: $(cat "$image/made"), ready after $((SECONDS - t0)) s"
}

# rehearsal_release: tools/make-release.sh amd64 with a throwaway signing
# key (in $scratch/gnupg, its agent stopped again), as a project publishes
# a release; sets repo, the signed apt repository, and deb, the package
# in it. Needs $scratch.
rehearsal_release() {
    export GNUPGHOME=$scratch/gnupg
    mkdir -m 700 "$GNUPGHOME" || fail "mkdir $GNUPGHOME"
    gpg --batch --passphrase '' --quick-gen-key 'hwmon-temps rehearsal <rehearsal@invalid>' ed25519 sign 1d \
        >"$scratch/gpg.log" 2>&1 || fail "gpg --quick-gen-key: $(cat "$scratch/gpg.log")"
    local fingerprint t=$SECONDS
    fingerprint=$(gpg --batch --with-colons --list-secret-keys 2>/dev/null | awk -F: '$1 == "fpr" { print $10; exit }')
    HWMON_TEMPS_RELEASE_DIR=$scratch/release HWMON_TEMPS_APT_SIGNING_KEY=$fingerprint \
        CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-4} \
        bash "$src/tools/make-release.sh" amd64 >"$scratch/release.log" 2>&1 ||
        fail "tools/make-release.sh amd64: $(tail -n 20 "$scratch/release.log")"
    gpgconf --kill gpg-agent
    repo=$scratch/release/apt
    deb=$(find "$repo/pool" -name 'hwmon-temps_*_amd64.deb' | head -n 1)
    [[ -f $deb ]] || fail "no hwmon-temps_*_amd64.deb in $repo/pool"
    echo "tools/make-release.sh amd64 with a throwaway key: $(tail -n 1 "$scratch/release.log" | sed "s|$scratch/||") in $((SECONDS - t)) s"
}

# rehearsal_stop_gpg: stops the throwaway key's agent, if it was made (for
# an EXIT trap).
rehearsal_stop_gpg() {
    [[ -d ${GNUPGHOME:-} ]] && gpgconf --kill gpg-agent 2>/dev/null
    return 0
}

# page_steps FILE NAME [SED-SCRIPT]: the block of FILE marked "rehearsal:
# NAME", with SED-SCRIPT applied (the site's address for a placeholder)
# and "# after N seconds:" (a wait for a reader) made a sleep.
page_steps() {
    local steps
    steps=$(page_block "$src/$1" "$2") || fail "no block marked \"rehearsal: $2\" in $1"
    [[ -n ${3:-} ]] && steps=$(sed "$3" <<<"$steps")
    sed -E 's/^# after ([0-9]+) seconds:$/sleep \1/' <<<"$steps"
}

# run_page_block FILE NAME [SED-SCRIPT]: the page's steps, shown, then run
# in the guest by bash -e as root; what they print is in $scratch/NAME.out.
run_page_block() {
    local steps
    steps=$(page_steps "$@") || exit
    echo "the steps of $1 (rehearsal: $2), run in the guest:"
    sed 's/^/    /' <<<"$steps"
    guest 'bash -e' <<<"$steps" >"$scratch/$2.out" 2>&1 ||
        fail "the steps of $1 ($2) failed in the guest: $(tail -n 20 "$scratch/$2.out")"
}
