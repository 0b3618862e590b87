#!/usr/bin/env bash
# Checks the Windows delivery as a site admin meets it, under Wine:
#   scripts/windows/check-installer.sh build-win/project/package
# The ZIP holds the programs, fbclient.dll, the task and the guides; the installer installs them
# silently (/S /TAREFA /D=...) into a fresh folder and registers the scheduled task; each installed
# program answers --version with the project's version; the uninstaller takes the programs away and
# leaves the site's own files.
set -euo pipefail
package=${1:?usage: check-installer.sh PACKAGE_DIR}
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
: "${WINEPREFIX:?WINEPREFIX must name the Wine prefix of this run}"
export WINEPREFIX
fail() { echo "check-installer: $*" >&2; exit 1; }

zip=$(ls "$package"/zul-tools-*-win64.zip)
setup=$(ls "$package"/zul-tools-*-setup.exe)
version=${zip##*/zul-tools-}
version=${version%-win64.zip}

listing=$(unzip -Z1 "$zip")
for f in zulweb_scripts.exe fbcheck.exe fbcheck.ini zulpack.exe fbclient.dll zulweb-scripts-task.xml \
  docs/README.md docs/admin.md docs/maker.md docs/scripts.md docs/copyright; do
  grep -qx "$f" <<<"$listing" || fail "$f is not in $zip"
done

folder="ZULCHECK$$"
unix="$WINEPREFIX/drive_c/$folder"
rm -rf "$unix"
mkdir -p "$unix/Files"
# A file of the site's, there before the install: neither the install nor the uninstall touch it.
printf '[Geral]\r\n' >"$unix/Files/Update.ini"
wine "$setup" /S /TAREFA "/D=C:\\$folder" || fail "the silent install ended with status $?"
wineserver -w
for f in zulweb_scripts.exe fbcheck.exe zulpack.exe fbclient.dll zulweb-scripts-task.xml docs/admin.md \
  desinstalar.exe; do
  [ -f "$unix/$f" ] || fail "the installer did not install $f"
done
[ -f "$WINEPREFIX/drive_c/windows/system32/tasks/ZUL/zulweb_scripts" ] ||
  fail "the installer did not register the scheduled task"

for program in zulweb_scripts fbcheck zulpack; do
  out=$(wine "$unix/$program.exe" --version | tr -d '\r') || fail "$program.exe --version failed"
  grep -q "$version" <<<"$out" || fail "$program.exe --version said '$out', not $version"
done

wine "$unix/desinstalar.exe" /S "_?=C:\\$folder" || fail "the uninstaller ended with status $?"
wineserver -w
for f in zulweb_scripts.exe fbcheck.exe zulpack.exe fbclient.dll; do
  [ ! -e "$unix/$f" ] || fail "the uninstaller left $f"
done
[ -f "$unix/Files/Update.ini" ] || fail "the uninstaller removed the site's Files/Update.ini"
rm -rf "$unix"
echo "check-installer: $setup and $zip: OK"
