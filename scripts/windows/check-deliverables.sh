#!/usr/bin/env bash
# Checks the built Windows deliverables as a Windows machine would meet them: the bundle layout, that they
# import only DLLs that come with Windows (none of the compiler's runtime DLLs, nothing that would have to lie
# beside them), and that the VST3 module exports the three entry points a host calls.
#   check-deliverables.sh <Melodrosselung.vst3 bundle> <Melodrosselung.exe>
# What comes with Windows is judged by the system folder of the Wine prefix in WINEPREFIX.
set -euo pipefail
bundle="$1"
exe="$2"
system32="${WINEPREFIX:?the Wine prefix}/drive_c/windows/system32"
objdump=x86_64-w64-mingw32-objdump
failed=0

module="$bundle/Contents/x86_64-win/$(basename "$bundle")"
if [ ! -f "$module" ]; then
  echo "error: no module file at $module (bundle layout Contents/x86_64-win/)" >&2
  exit 1
fi
[ -d "$system32" ] || { echo "error: no Wine system folder $system32" >&2; exit 1; }

for binary in "$module" "$exe"; do
  [ -f "$binary" ] || { echo "error: no $binary" >&2; failed=1; continue; }
  mapfile -t dlls < <("$objdump" -p "$binary" | sed -n 's/^\s*DLL Name: //p')
  echo "$(basename "$binary") imports: ${dlls[*]}"
  [ ${#dlls[@]} -gt 0 ] || { echo "error: no imports read from $binary" >&2; failed=1; }
  for dll in "${dlls[@]}"; do
    case "${dll,,}" in
      libgcc*|libstdc++*|libwinpthread*|zlib*|libz*|libpng*|libjpeg*)
        echo "error: $(basename "$binary") needs the runtime DLL $dll" >&2; failed=1; continue ;;
    esac
    if [ -z "$(find "$system32" -maxdepth 1 -iname "$dll" -print -quit)" ]; then
      echo "error: $(basename "$binary") imports $dll, which does not come with Windows" >&2
      failed=1
    fi
  done
done

exports="$("$objdump" -p "$module" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p')"
for entry in GetPluginFactory InitDll ExitDll; do
  if grep -qE "\] ${entry}$" <<<"$exports"; then
    echo "exports $entry"
  else
    echo "error: $(basename "$module") does not export $entry" >&2
    failed=1
  fi
done

exit "$failed"
