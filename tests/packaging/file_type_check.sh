#!/bin/sh
# The file type of VEV archives: file -m with the magic fragment names them (and
# nothing that only starts like them), and shared-mime-info takes the type, by
# name and by content. Skipped (77) where file is missing; the desktop part is
# left out where update-mime-database is.
#   file_type_check.sh SOURCE_DIR WORK_DIR
set -eu
source_dir=$1
work=$2
magic=$source_dir/desktop/vev.magic
command -v file >/dev/null || { echo "file is not installed"; exit 77; }
rm -rf "$work"
mkdir -p "$work"
fail() { echo "$*"; exit 1; }

# A byte string written by printf's octal escapes.
put() { printf "$2" > "$work/$1"; }
expect() {
  got=$(file -b -m "$magic" "$work/$1")
  [ "$got" = "$2" ] || fail "$1: file says '$got', not '$2'"
}
cp "$source_dir/examples/demo.vev" "$work/demo.vev"
expect demo.vev "VEV archive data, DEMO.VEV"
[ "$(file -b --mime-type -m "$magic" "$work/demo.vev")" = application/x-vev ] || fail "demo.vev: not application/x-vev"
# A main header with the name offset 34, and the end marker alone.
put offset34 '\140\352\042\000\042\003\001\002\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000X.VEV\000'
expect offset34 "VEV archive data, X.VEV"
# The signature alone, with a body too large, a name offset that is none, a
# version needed of 16: no VEV archive.
put too_large '\140\352\051\012\036\003\001\002\000\000\000\000\000\000\000\000'
put bad_offset '\140\352\041\000\035\003\001\002\000\000\000\000\000\000\000\000'
put high_version '\140\352\041\000\036\003\020\002\000\000\000\000\000\000\000\000'
for name in too_large bad_offset high_version; do
  case $(file -b -m "$magic" "$work/$name") in
    VEV*) fail "$name taken for a VEV archive" ;;
  esac
done

command -v update-mime-database >/dev/null || { echo "update-mime-database is not installed: desktop part left out"; exit 0; }
mkdir -p "$work/share/mime/packages"
cp "$source_dir/desktop/vev.xml" "$work/share/mime/packages/deded.xml"
update-mime-database "$work/share/mime" >/dev/null 2>&1 || fail "update-mime-database refused desktop/vev.xml"
grep -qx 'application/x-vev' "$work/share/mime/types" || fail "the type is not in the database"
grep -q '^[0-9]*:application/x-vev:\*\.vev$' "$work/share/mime/globs2" || fail "*.vev is not in the database"
if command -v gio >/dev/null; then
  cp "$work/demo.vev" "$work/demo.bin"
  type=$(XDG_DATA_HOME=$work/none XDG_DATA_DIRS=$work/share:/usr/share gio info -a standard::content-type "$work/demo.bin" |
    sed -n 's/^ *standard::content-type: //p')
  [ "$type" = application/x-vev ] || fail "by content, gio says '$type'"
fi
rm -rf "$work"
echo "file type known"
