#!/usr/bin/env bash
# Makes the Debian package of a build, checks its dependencies and its licence, installs it into a
# scratch root and runs the installed programs there: tessaview-frames --version, and the player
# on its installed samples under a virtual X server (the smoke test's checks of its screenshot and
# exit code).
#   tests/package/debianPackageTest.sh BUILD_DIR VERSION
set -euo pipefail
build=$(realpath "$1")
version=$2
source=$(realpath "$(dirname "${BASH_SOURCE[0]}")/../..")
scratch=$build/debian-package-test
rm -rf "$scratch"
mkdir -p "$scratch"

if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch" >"$scratch/cpack.log" 2>&1; then
    cat "$scratch/cpack.log" >&2
    exit 1
fi
deb=$(echo "$scratch"/tessaview_*.deb)
dpkg-deb --info "$deb"

failed=0
fail() {
    echo "$*" >&2
    failed=1
}
# The libraries the programs link, as dpkg-shlibdeps names their packages.
depends=$(dpkg-deb --field "$deb" Depends)
depended=$(tr ',' '\n' <<<"$depends" | awk '{ print $1 }')
for package in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libpng16-16; do
    grep -qxF "$package" <<<"$depended" || fail "Depends lacks $package: $depends"
done

root=$scratch/root
dpkg -x "$deb" "$root"
for file in bin/tessaview bin/tessaview-frames share/man/man1/tessaview.1.gz \
    share/man/man1/tessaview-frames.1.gz share/applications/tessaview.desktop \
    share/metainfo/org.tessaview.Tessaview.metainfo.xml share/doc/tessaview/copyright \
    share/icons/hicolor/{16x16,32x32,48x48}/apps/tessaview.png; do
    [ -f "$root/usr/$file" ] || fail "the package lacks /usr/$file"
done
# The licence: the copyright file's licence paragraph holds LICENSE's text, and the metainfo
# names it.
copyright=$root/usr/share/doc/tessaview/copyright
awk '/^License: Expat$/ { inLicence = 1; next } inLicence && sub(/^ /, "") { print $0 == "." ? "" : $0 }' \
    "$copyright" 2>/dev/null | cmp -s - "$source/LICENSE" ||
    fail "$copyright does not hold the licence of LICENSE"
grep -qF '<project_license>MIT</project_license>' \
    "$root/usr/share/metainfo/org.tessaview.Tessaview.metainfo.xml" ||
    fail "the installed metainfo does not name the MIT licence"
# The metainfo's launchable names the installed desktop entry.
appstreamcli validate-tree --no-net "$root" || fail "the installed metainfo does not validate"
for sample in "$source"/samples/*; do
    cmp -s "$sample" "$root/usr/share/tessaview/samples/$(basename "$sample")" ||
        fail "the package's $(basename "$sample") is not the sample's"
done

frames_version=$("$root/usr/bin/tessaview-frames" --version) ||
    fail "installed tessaview-frames --version failed"
[ "$frames_version" = "tessaview-frames $version" ] ||
    fail "installed tessaview-frames --version said '$frames_version'"
# A sanitized build's player checks its leaks at exit; the X platform's libraries hold their own.
export LSAN_OPTIONS="suppressions=$source/tests/package/x11-platform.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
"$source/tools/smoke-test.sh" "$root/usr/bin/tessaview" "$scratch/screenshot.png" ||
    fail "the installed player failed its smoke test"
exit "$failed"
