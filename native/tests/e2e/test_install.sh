# Installation and the Debian package: `cmake --install` into a temporary prefix puts exactly the
# program, its desktop entry, its icons and its AppStream metadata there, and the validators accept
# them; the .deb holds the same files with library dependencies; the installed program, started
# away from the source tree, shows its pages (they are compiled in).
source "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/lib.sh"
e2e_begin
build=${QELVORY_BUILD_DIR:-$(dirname "$QELVORY_BIN")}
[ -f "$build/CPackConfig.cmake" ] || die "no CPackConfig.cmake in $build (set QELVORY_BUILD_DIR)"
src=${QELVORY_SOURCE_DIR:-$(cd "$E2E_DIR/../../.." && pwd)}
app_json() { "$PY" -c 'import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$src/native/app.json" "$1"; }
version=$(app_json version)
id=$(app_json identifier)

EXPECTED_FILES="bin/qelvory
share/applications/$id.desktop
share/icons/hicolor/128x128/apps/$id.png
share/icons/hicolor/256x256/apps/$id.png
share/icons/hicolor/32x32/apps/$id.png
share/metainfo/$id.metainfo.xml"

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
for kv in "Exec=qelvory" "Icon=$id" "Categories=Utility;Graphics;" "StartupNotify=false" "Type=Application"; do
    expect_grep "$desktop" "$kv" "desktop entry has $kv"
done
expect_grep "$prefix/share/metainfo/$id.metainfo.xml" "<release version=\"$version\"" "metainfo names release $version"
for size in 32 128 256; do
    expect_eq "$(identify -format '%wx%h' "$prefix/share/icons/hicolor/${size}x$size/apps/$id.png" 2>&1)" \
        "${size}x$size" "hicolor ${size}x$size icon has that size"
done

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
