# shellcheck shell=bash
# What the rehearsals share besides the guest (sourced after guest.sh): the
# release and its signed apt repository as the project publishes them, and
# the steps of a page's marked block.

# make_release_repository SOURCE_DIR: tools/make-release.sh amd64 with a
# throwaway signing key (in $scratch/gnupg, GNUPGHOME exported; its agent
# stopped again) into $scratch/release. Sets repo (the apt repository's
# folder) and deb (the package).
make_release_repository() {
    local src=$1 fingerprint t=$SECONDS
    export GNUPGHOME=$scratch/gnupg
    mkdir -m 700 "$GNUPGHOME" || fail "mkdir $GNUPGHOME"
    gpg --batch --passphrase '' --quick-gen-key 'hwmon-temps rehearsal <rehearsal@invalid>' ed25519 sign 1d \
        >"$scratch/gpg.log" 2>&1 || fail "gpg --quick-gen-key: $(cat "$scratch/gpg.log")"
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

# page_steps SOURCE_DIR FILE NAME [SED-SCRIPT]: the block of FILE marked
# "rehearsal: NAME" (page_block) with SED-SCRIPT applied (the site's
# address for a placeholder), and each "# after N seconds:" line, a wait
# for a reader, made a sleep of N seconds.
page_steps() {
    local steps
    steps=$(page_block "$1/$2" "$3") || fail "no block marked \"rehearsal: $3\" in $2"
    [[ -n ${4:-} ]] && steps=$(sed "$4" <<<"$steps")
    sed -E 's/^# after ([0-9]+) seconds:$/sleep \1/' <<<"$steps"
}

# run_page_steps SOURCE_DIR FILE NAME [SED-SCRIPT]: those steps, shown,
# then run in the guest by bash -e as root; what they print is in
# $scratch/NAME.out.
run_page_steps() {
    local steps
    steps=$(page_steps "$@") || exit 1
    echo "the steps of $2 (rehearsal: $3), run in the guest:"
    sed 's/^/    /' <<<"$steps"
    guest 'bash -e' <<<"$steps" >"$scratch/$3.out" 2>&1 ||
        fail "the steps of $2 ($3) failed in the guest: $(tail -n 20 "$scratch/$3.out")"
}
