# Installation and the Debian package: `cmake --install` into a temporary prefix puts exactly the
# program, its desktop entry, its icons at every hicolor size, its AppStream metadata, its manual
# page and the Debian copyright and changelog there, and the validators accept them; the .deb holds
# the same files with library dependencies and the recommended emoji font, and lintian finds no
# error in it; the installed program, started away from the source tree, shows its pages (they are
# compiled in), and its windows' class is the one the desktop entry names.
source "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/lib.sh"
e2e_begin
for tool in lintian man lexgrog dpkg-parsechangelog desktop-file-validate appstreamcli; do
    command -v "$tool" >/dev/null || die "missing test tool: $tool (scripts/install-deps)"
done
build=${QELVORY_BUILD_DIR:-$(dirname "$QELVORY_BIN")}
[ -f "$build/CPackConfig.cmake" ] || die "no CPackConfig.cmake in $build (set QELVORY_BUILD_DIR)"
src=${QELVORY_SOURCE_DIR:-$(cd "$E2E_DIR/../../.." && pwd)}
app_json() { "$PY" -c 'import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$src/native/app.json" "$1"; }
version=$(app_json version)
id=$(app_json identifier)

ICON_SIZES="16 22 24 32 48 64 128 256"
EXPECTED_FILES="bin/qelvory
share/applications/$id.desktop
$(for size in $ICON_SIZES; do echo "share/icons/hicolor/${size}x$size/apps/$id.png"; done)
share/icons/hicolor/scalable/apps/$id.svg
share/metainfo/$id.metainfo.xml
share/man/man1/qelvory.1.gz
share/doc/qelvory/changelog.gz
share/doc/qelvory/copyright"

# --- cmake --install into a temporary prefix
prefix=$E2E_ROOT/usr
cmake --install "$build" --prefix "$prefix" > "$E2E_LOGS/install.out" 2>&1 || die "cmake --install failed (see install.out)"
expect_eq "$(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)" \
    "$(LC_ALL=C sort <<< "$EXPECTED_FILES")" "installed file list"

desktop=$prefix/share/applications/$id.desktop
if out=$(desktop-file-validate "$desktop" 2>&1) && ! grep -qE 'error|warning' <<< "$out"; then
    pass "desktop-file-validate accepts the desktop entry"
else
    check_failed "desktop-file-validate: $out"
fi
if out=$(appstreamcli validate --no-net "$prefix/share/metainfo/$id.metainfo.xml" 2>&1); then
    pass "appstreamcli validate accepts the metainfo"
else
    check_failed "appstreamcli validate: $out"
fi
for kv in "Exec=qelvory" "Icon=$id" "Categories=Utility;Graphics;" "StartupNotify=false" "Type=Application" \
          "StartupWMClass=$(app_json productName)"; do
    expect_grep "$desktop" "$kv" "desktop entry has $kv"
done
expect_grep "$prefix/share/metainfo/$id.metainfo.xml" "<release version=\"$version\"" "metainfo names release $version"
for size in $ICON_SIZES; do
    expect_eq "$(identify -format '%wx%h %m' "$prefix/share/icons/hicolor/${size}x$size/apps/$id.png" 2>&1)" \
        "${size}x$size PNG" "hicolor ${size}x$size icon is a PNG of that size"
done
# The scalable icon: an SVG document with a square view box.
expect_eq "$("$PY" -c '
import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
box = root.get("viewBox", "").split()
print(root.tag, len(box) == 4 and box[2] == box[3])' "$prefix/share/icons/hicolor/scalable/apps/$id.svg" 2>&1)" \
    "{http://www.w3.org/2000/svg}svg True" "the scalable icon is a square SVG"

# The manual page: man renders it without a warning, its NAME line reads as a whatis entry, and it
# says where the files are and which environment switches there are.
man_page=$prefix/share/man/man1/qelvory.1.gz
man_warnings=$(LC_ALL=C.UTF-8 MANWIDTH=100 man --warnings -l "$man_page" 2>&1 > "$E2E_LOGS/man.txt")
expect_eq "$man_warnings" "" "man renders qelvory(1) without a warning"
expect_eq "$(lexgrog "$man_page" 2>&1 | sed 's/^[^:]*: *//')" \
    '"qelvory - screenshot utility: region capture to PNG, clipboard and history"' "qelvory(1) has a whatis entry"
for text in FILES ENVIRONMENT history.db page-tokens.json protected-store.key "autostart/Qelvory.desktop" \
            "$id-sim" QELVORY_CONSOLE QELVORY_AUTOMATION QELVORY_E2E_PAGE_SCRIPT; do
    expect_grep "$E2E_LOGS/man.txt" "$text" "qelvory(1) names $text"
done
expect_grep "$E2E_LOGS/man.txt" "$(app_json productName) $version" "qelvory(1) names the version"
zcat "$prefix/share/doc/qelvory/changelog.gz" > "$E2E_LOGS/changelog" 2>&1
expect_eq "$(dpkg-parsechangelog -l "$E2E_LOGS/changelog" -S Source)/$(dpkg-parsechangelog -l "$E2E_LOGS/changelog" -S Version)" \
    "qelvory/$version" "the changelog's latest entry is qelvory $version"

# --- The Debian package
debdir=$E2E_ROOT/deb
if cpack -G DEB -B "$debdir" --config "$build/CPackConfig.cmake" > "$E2E_LOGS/cpack.out" 2>&1; then
    deb=$debdir/qelvory_${version}_amd64.deb
    if [ -f "$deb" ]; then
        pass "cpack made $(basename "$deb")"
        expect_eq "$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\.\/usr\//, "", $6); print $6 }' | LC_ALL=C sort)" \
            "$(LC_ALL=C sort <<< "$EXPECTED_FILES")" "the package holds the installed files under /usr"
        expect_eq "$(dpkg-deb -f "$deb" Package Version | tr '\n' ' ')" "Package: qelvory Version: $version " \
            "package name and version"
        depends=$(dpkg-deb -f "$deb" Depends)
        for lib in libwebkit2gtk-4.1-0 libgtk-3-0 libsqlite3-0 libsodium23 libdeflate0 libc6; do
            if grep -qE "(^|, )$lib( |,|$)" <<< "$depends"; then pass "depends on $lib"; else check_failed "Depends lacks $lib: $depends"; fi
        done
        # Every label that is an emoji alone needs a colour emoji font; "Open save folder" needs xdg-open.
        expect_eq "$(dpkg-deb -f "$deb" Recommends)" "xdg-utils, fonts-noto-color-emoji" "Recommends"
        expect_eq "$(dpkg-deb -f "$deb" Description | awk 'NR > 1 && length($0) > 80' | head -n 1)" "" \
            "no line of the description is longer than 80 columns"
        # lintian: no error at all, and none of the warnings a package with a manual page, a
        # changelog and a copyright file would still draw.
        # lintian ends with a non-zero status on an error tag and when it cannot run.
        if lintian --tag-display-limit 0 "$deb" > "$E2E_LOGS/lintian.out" 2>&1; then
            pass "lintian reports no error"
        else
            check_failed "lintian: $(grep -v '^[WIPN]: ' "$E2E_LOGS/lintian.out" | tr '\n' ' ')"
        fi
        expect_eq "$(grep -E ' (no-manual-page|no-copyright-file|no-changelog|extended-description-line-too-long|manpage-has-bad-whatis-entry)( |$)' "$E2E_LOGS/lintian.out")" \
            "" "lintian has no complaint about the manual page, changelog, copyright or description"
    else
        check_failed "no $(basename "$deb") in $debdir: $(ls "$debdir")"
    fi
else
    check_failed "cpack -G DEB failed: $(tail -n 5 "$E2E_LOGS/cpack.out")"
fi

# --- The installed program runs on its own: started from / with no source tree in reach
start_display
start_desktop
QELVORY_BIN=$prefix/bin/qelvory
cd /
start_app installed
main=$(wait_for_window "Qelvory" 30) || die "the installed program shows no main window"
wait_page_loaded 30 && pass "the installed program's main page loads" \
    || check_failed "the installed program's main page did not load (no \"[page] history\" line)"

# Docks tie a window to its desktop entry by the class in WM_CLASS (instance, class).
wm_class=$(xprop -id "$main" WM_CLASS 2>&1 | sed -n 's/^WM_CLASS(STRING) = "[^"]*", "\([^"]*\)"$/\1/p')
expect_eq "$wm_class" "$(sed -n 's/^StartupWMClass=//p' "$desktop")" "the main window's WM_CLASS class is the entry's StartupWMClass"
