#!/bin/bash
# LibreOffice as the document tests start it: a conversion of the same files (names and
# content) to the same target, with the same options and profile settings, by the same
# LibreOffice, runs the real program once per cache; later ones copy what it wrote, times
# kept (the Excel converter orders the sheets by them). The real program and the cache come
# from QZ_OFFICE_REAL and QZ_OFFICE_CACHE.
set -u
real=${QZ_OFFICE_REAL:?} cache=${QZ_OFFICE_CACHE:?}
all=("$@") run=() options=() inputs=() target='' outdir='' settings=''
while (($#)); do
    case $1 in
        --convert-to)
            target=${2-} run+=("$1" "${2-}") options+=("$1" "${2-}")
            shift 2 || shift;;
        --outdir) outdir=${2-}; shift 2 || shift;;
        -env:UserInstallation=file://*)
            settings=${1#-env:UserInstallation=file://}/user/registrymodifications.xcu
            run+=("$1"); shift;;
        -*) run+=("$1") options+=("$1"); shift;;
        *) inputs+=("$1") run+=("$1"); shift;;
    esac
done
# Anything but a plain conversion goes to the program as it is.
if [[ -z $target || -z $outdir || ${#inputs[@]} -eq 0 ]]; then exec "$real" "${all[@]}"; fi
for f in "${inputs[@]}"; do [[ -f $f ]] || exec "$real" "${all[@]}"; done

program=$(dirname "$(readlink -f "$real")")/soffice.bin
key=$({
    printf '%s\n' "${options[@]}"
    stat -L -c '%s %Y' "$program"
    [[ -f $settings ]] && sha256sum <"$settings"
    for f in "${inputs[@]}"; do
        printf '%s\n' "${f##*/}"
        sha256sum <"$f"
    done
} | sha256sum | cut -c1-64)
entry=$cache/$key
mkdir -p "$cache" || exit 1
exec 9>"$entry.lock"
flock 9
if [[ ! -f $entry/status ]]; then
    rm -rf "$entry.part"
    mkdir -p "$entry.part/out" || exit 1
    "$real" "${run[@]}" --outdir "$entry.part/out" >"$entry.part/output" 2>&1
    status=$?
    # A failure is not kept: the next start tries again.
    if ((status != 0)); then
        cat "$entry.part/output"
        rm -rf "$entry.part"
        exit $status
    fi
    echo $status >"$entry.part/status"
    mv "$entry.part" "$entry" || exit 1
fi
mkdir -p "$outdir" && cp -pR "$entry/out/." "$outdir/" || exit 1
cat "$entry/output"
exit "$(cat "$entry/status")"
