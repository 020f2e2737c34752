#!/usr/bin/env bash
# Checks the install tree: installs the build into a temporary prefix and looks at what arrived,
# whether the installed programs find the crate libraries of that prefix, and what the desktop
# launcher does. The Debian package itself is made and tried by scripts/package.
# Usage: tst_install.sh CMAKE BUILD_DIR LIBDIR VERSION   (registered with ctest as tst_install;
# LIBDIR is the library folder under the prefix, VERSION the project's)
set -uo pipefail
cmake=$1
build=$2
libdir=$3
version=$4

work=$(mktemp -d "${TMPDIR:-/tmp}/tst_install.XXXXXX")
service=
cleanup() {
    [ -n "$service" ] && kill "$service" 2>/dev/null && wait "$service" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
prefix=$work/prefix
failures=0
checks=0

pass() { checks=$((checks + 1)); }
fail() {
    checks=$((checks + 1))
    failures=$((failures + 1))
    echo "FAIL: $*" >&2
}
# check DESCRIPTION COMMAND...: one check that passes when the command succeeds.
check() {
    local what=$1
    shift
    if "$@"; then pass; else fail "$what"; fi
}

# The installed programs must work on their own, without the build's library path.
unset LD_LIBRARY_PATH

if ! "$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
    cat "$work/install.log" >&2
    echo "FAIL: cmake --install" >&2
    exit 1
fi

# --- what arrived ---
programs=(tervane tervane-run tervane-desktop cratesim cratesim-measure)
[ -e "$build/cratesim/cratesim-scope" ] && programs+=(cratesim-scope) # built with Qwt only
for program in "${programs[@]}"; do
    check "bin/$program is an installed program" test -x "$prefix/bin/$program"
done
# The libraries by their SONAME, and the development link to the same file.
for library in vrtapi vrd8api; do
    file=$prefix/$libdir/lib$library.so.1
    soname=$(readelf -d "$file" 2>/dev/null | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
    check "$libdir/lib$library.so.1 is installed with the SONAME lib$library.so.1, not '$soname'" \
        test "$soname" = "lib$library.so.1"
    check "$libdir/lib$library.so is the development link to lib$library.so.1" \
        test -L "$prefix/$libdir/lib$library.so" -a \
        "$(realpath -m "$prefix/$libdir/lib$library.so")" = "$(realpath -m "$file")"
    check "include/$library.h is installed" test -s "$prefix/include/$library.h"
done
# The program needs the versioned names, as a vendor's libraries beside ours cannot replace them.
for library in vrtapi vrd8api; do
    check "bin/tervane needs lib$library.so.1" \
        bash -c 'readelf -d "$1" | grep -F "(NEEDED)" | grep -qF "[$2]"' _ \
        "$prefix/bin/tervane" "lib$library.so.1"
done
for file in share/applications/tervane.desktop share/doc/tervane/README.md; do
    check "$file is installed" test -s "$prefix/$file"
done
check "the documents keep their folder" test -s "$prefix/share/doc/tervane/docs/packaging.md"
# `import tervane` (built when Debian's python3, numpy and pybind11 are there): the package where
# that interpreter looks, importing from the prefix with the prefix's crate libraries.
if ls "$build"/python/tervane/_tervane*.so >/dev/null 2>&1; then
    python_dir=$prefix/lib/python3/dist-packages
    for file in __init__.py errors.py; do
        check "lib/python3/dist-packages/tervane/$file is installed" \
            test -s "$python_dir/tervane/$file"
    done
    check "the installed module imports with /usr/bin/python3 from the prefix" \
        env PYTHONPATH="$python_dir" ${TERVANE_PRELOAD:+LD_PRELOAD="$TERVANE_PRELOAD"} \
        /usr/bin/python3 -c \
        'import sys, tervane; sys.exit(not tervane._tervane.__file__.startswith(sys.argv[1]))' \
        "$python_dir"
fi

# Each icon is a PNG of the size its folder names (width and height from the IHDR chunk).
png_size() {
    local bytes
    bytes=$(od -An -tu1 -j16 -N8 "$1" | tr -s ' \n' ' ')
    set -- $bytes
    echo "$(($1 << 24 | $2 << 16 | $3 << 8 | $4))x$(($5 << 24 | $6 << 16 | $7 << 8 | $8))"
}
for size in 32 64 128 256; do
    icon=$prefix/share/icons/hicolor/${size}x${size}/apps/tervane.png
    if [ ! -f "$icon" ]; then
        fail "icon ${size}x${size} is installed"
    elif [ "$(head -c 8 "$icon" | od -An -tx1 | tr -d ' \n')" != 89504e470d0a1a0a ]; then
        fail "icon ${size}x${size} is a PNG file"
    elif [ "$(png_size "$icon")" != "${size}x${size}" ]; then
        fail "icon ${size}x${size} measures $(png_size "$icon")"
    else
        pass
    fi
done

# --- the installed programs find the installed libraries ---
for program in "${programs[@]}"; do
    [ "$program" = tervane-desktop ] && continue # a shell script
    runpath=$(readelf -d "$prefix/bin/$program" | sed -n 's/.*(RU\?N\?PATH).*\[\(.*\)\]/\1/p')
    if [ "$runpath" = "\$ORIGIN/../$libdir" ]; then pass; else
        fail "bin/$program has the search path \$ORIGIN/../$libdir, not the build's: '$runpath'"
    fi
done
# Whatever crate libraries the program needs, each comes from the prefix.
needed=$(ldd "$prefix/bin/tervane" | grep -E 'lib(vrtapi|vrd8api)\.so')
if [ -z "$needed" ]; then
    fail "bin/tervane needs neither crate library"
fi
while read -r name arrow path rest; do
    [ -n "$name" ] || continue
    if [ "$(realpath -m "$path")" = "$(realpath -m "$prefix/$libdir/$name")" ]; then pass; else
        fail "bin/tervane finds $name at '$path', not in $prefix/$libdir"
    fi
done <<<"$needed"

# The installed service starts and listens ("port N" first on its standard output).
"$prefix/bin/cratesim" --port 0 >"$work/cratesim.out" 2>"$work/cratesim.err" &
service=$!
for _ in $(seq 100); do
    grep -q '^port [0-9]' "$work/cratesim.out" && break
    kill -0 "$service" 2>/dev/null || break
    sleep 0.1
done
check "the installed cratesim starts and reports its port" grep -q '^port [1-9]' "$work/cratesim.out"
kill "$service" && wait "$service" 2>/dev/null
service=
check "the installed cratesim-measure runs" \
    bash -c '"$1" --help 2>&1 | grep -q usage' _ "$prefix/bin/cratesim-measure"

# --- every command's --help, --version and manual page ---
# The scope is a Qt program: no display needed for its texts.
export QT_QPA_PLATFORM=offscreen
mkdir -p "$work/home"
for program in "${programs[@]}"; do
    # The launcher passes its arguments on to the program, in the user's data folder.
    run=(env HOME="$work/home" XDG_DATA_HOME="$work/home/data" "$prefix/bin/$program")
    if ! "${run[@]}" --help >"$work/help" 2>"$work/help.err" || [ ! -s "$work/help" ]; then
        fail "$program --help: status or empty output: $(cat "$work/help.err")"
    else
        pass
    fi
    expected="${program} $version"
    [ "$program" = tervane-desktop ] && expected="tervane $version"
    check "$program --version says '$expected': '$("${run[@]}" --version 2>&1)'" \
        bash -c '[ "$("$@" --version 2>/dev/null)" = "$0" ]' "$expected" "${run[@]}"

    page=$prefix/share/man/man1/$program.1.gz
    if [ ! -f "$page" ]; then
        fail "the manual page of $program is installed"
        continue
    fi
    # gzip -9n: no file name (flag byte 0) and no time (bytes 4..7 zero) in the header.
    check "$program.1.gz is compressed without name or time" \
        test "$(od -An -tx1 -j3 -N5 "$page" | tr -d ' \n')" = 0000000000
    man_warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
    check "man renders $program.1 without warnings: $man_warnings" test -z "$man_warnings"
    # Every long option the command names in its help is in its manual page.
    manual=$(zcat "$page")
    help=$(cat "$work/help")
    for option in $(grep -o -- '--[a-z][a-z-]*' <<<"$help" | sort -u); do
        escaped=${option//-/\\-}
        if grep -qF -- "$escaped" <<<"$manual"; then pass; else
            fail "the manual page of $program does not mention $option"
        fi
    done
done

# Each package's copyright file and Debian change log, whose newest entry is this version.
for package in tervane libvrtapi1 libvrd8api1 cratesim; do
    folder=$prefix/share/doc/$package
    check "share/doc/$package/copyright is machine-readable" \
        grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
        "$folder/copyright"
    newest=$(zcat "$folder/changelog.Debian.gz" 2>/dev/null | head -1)
    check "share/doc/$package/changelog.Debian.gz begins with version $version: '$newest'" \
        grep -q "^tervane ($version-[0-9]*) " <<<"$newest"
done

# --- the desktop entry ---
entry=$prefix/share/applications/tervane.desktop
if command -v desktop-file-validate >/dev/null; then
    check "the desktop entry is valid: $(desktop-file-validate "$entry" 2>&1)" \
        desktop-file-validate "$entry"
else
    fail "desktop-file-validate (desktop-file-utils, scripts/deps) is missing"
fi
for line in 'Type=Application' 'Name=tervane' 'Exec=tervane-desktop' 'Icon=tervane' \
    'Terminal=false' 'Categories=Development;Electronics;' 'StartupWMClass=VRD8' \
    'Comment=Управление модулем ЦАП VRD8'; do
    check "the desktop entry says $line" grep -qxF "$line" "$entry"
done
# The launcher named by Exec is installed beside the program.
check "the desktop entry's launcher is installed" \
    test -x "$prefix/bin/$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")"

# --- the launcher: the program starts in the user's data folder, with the arguments given ---
# A copy of the launcher beside a stand-in program that reports where it was started.
fake=$work/fake
mkdir -p "$fake/bin"
cp "$prefix/bin/tervane-desktop" "$fake/bin/"
cat >"$fake/bin/tervane" <<'EOF'
#!/bin/sh
pwd >"$REPORT"
printf '%s\n' "$@" >>"$REPORT"
EOF
chmod +x "$fake/bin/tervane"
ln -s "$fake/bin/tervane-desktop" "$work/link-to-launcher"

# launch LAUNCHER XDG_DATA_HOME(or "unset") EXPECTED_FOLDER: one case.
launch() {
    local launcher=$1 data=$2 expected=$3 home=$work/home
    rm -rf "$home" "$work/report"
    mkdir -p "$home"
    local environment=(HOME="$home" REPORT="$work/report")
    [ "$data" = unset ] || environment+=(XDG_DATA_HOME="$data")
    if ! (cd / && env -u XDG_DATA_HOME "${environment[@]}" "$launcher" 'a b' -x); then
        fail "launcher ($data) failed"
        return
    fi
    local report
    report=$(cat "$work/report" 2>/dev/null)
    if [ "$report" = "$expected"$'\n''a b'$'\n''-x' ]; then pass; else
        fail "launcher with XDG_DATA_HOME=$data: started in/with '$report', wanted $expected"
    fi
}
launch "$fake/bin/tervane-desktop" unset "$work/home/.local/share/tervane"
launch "$fake/bin/tervane-desktop" "" "$work/home/.local/share/tervane"
launch "$fake/bin/tervane-desktop" "$work/data" "$work/data/tervane"
launch "$fake/bin/tervane-desktop" "relative/data" "$work/home/.local/share/tervane"
launch "$fake/bin/tervane-desktop" "$work/with space" "$work/with space/tervane"
launch "$work/link-to-launcher" "$work/data" "$work/data/tervane"
# A data folder that cannot be made: the launcher says so and fails, the program is not started.
touch "$work/plain-file"
rm -f "$work/report"
if (cd / && HOME=$work/home REPORT=$work/report XDG_DATA_HOME=$work/plain-file \
    "$fake/bin/tervane-desktop" 2>"$work/launcher.err"); then
    fail "launcher succeeded without its folder"
elif [ -e "$work/report" ]; then
    fail "launcher started the program without its folder"
else
    check "the launcher names the folder it cannot use" grep -qF "$work/plain-file/tervane" \
        "$work/launcher.err"
fi

echo "$((checks - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
