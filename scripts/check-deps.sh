#!/usr/bin/env bash
# Checks that scripts/setup.sh installs everything a build used. Every file
# outside the source and build trees that the build read (headers from its
# dependency log, the CMake package files its configuration read, libraries
# from its link commands and those its programs load) must belong to a
# Debian package that setup.sh installs, or that one of those depends on
# (Depends and Pre-Depends, followed through). Quiet on success but for one
# summary line; otherwise names each missing package with one file of it,
# and each file no package owns.
#
#   scripts/check-deps.sh BUILD-DIR
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
src=$PWD
if (($# != 1)) || [[ ! -f $1/build.ninja ]]; then
  echo "usage: scripts/check-deps.sh BUILD-DIR (a configured and built tree)" >&2
  exit 2
fi
build=$(realpath "$1")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
touch "$tmp/libs"

outside() { grep '^/' | grep -v -e "^$src/" -e "^$build/" || true; }

# Headers: every path the compiler reported reading. Then the CMake files
# (package configurations) the configuration read.
ninja -C "$build" -t deps | awk '/^    /{print $1}' | outside >"$tmp/files"
ninja -C "$build" -t query build.ninja |
  awk '/^  outputs:/ {exit} /^    / {print $NF}' | outside >>"$tmp/files"

# Libraries: the files named on the link lines (-lNAME found the way the
# linker finds it), then what the linked programs load at run time.
mapfile -t linked < <(ninja -C "$build" -t targets all |
  awk -F': ' '$2 ~ /_(EXECUTABLE|SHARED_LIBRARY|MODULE)_LINKER_/{print $1}')
programs=()
for t in "${linked[@]}"; do
  [[ -f $build/$t ]] && programs+=("$t")
done
if ((${#programs[@]})); then
  cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
  search=$("${cxx:-c++}" -print-search-dirs | sed -n 's/^libraries: =//p')
  ninja -C "$build" -t commands -s "${programs[@]}" | tr ' ' '\n' | awk -v search="$search" '
    /^-L/ { dirs = dirs ":" substr($0, 3); next }
    /^-l/ { names[substr($0, 3)] = 1; next }
    /^\/.*\.(so|a)(\.[0-9.]+)?$/ { print }
    END {
      n = split(substr(dirs, 2) ":" search, d, ":")
      for (name in names) {
        found = ""
        for (i = 1; i <= n && found == ""; i++) {
          if (d[i] == "") continue
          for (ext = 1; ext <= 2 && found == ""; ext++) {
            f = d[i] "/lib" name (ext == 1 ? ".so" : ".a")
            if ((getline line < f) >= 0) { found = f; close(f) }
          }
        }
        print (found != "" ? found : "unresolved:-l" name)
      }
    }' | xargs -r realpath -s -m >>"$tmp/libs"
  (cd "$build" && ldd "${programs[@]}" 2>/dev/null) |
    awk '$2 == "=>" && $3 ~ /^\// {print $3} $1 ~ /^\// {print $1}' >>"$tmp/libs"
fi
if grep -q unresolved: "$tmp/libs"; then
  echo "check-deps: link libraries not found: $(grep -o 'unresolved:.*' "$tmp/libs" | sed 's/.*://' | sort -u | tr '\n' ' ')" >&2
  exit 1
fi
outside <"$tmp/libs" >>"$tmp/files"
sort -u -o "$tmp/files" "$tmp/files"

# Owners. dpkg lists the paths packages installed, which may differ from the
# ones used by symbolic links or by the merged /usr (/lib is /usr/lib): a
# path dpkg does not know is asked for again under those other names.
owners() { # paths on stdin -> "package<TAB>path" (arch suffix dropped)
  xargs -r dpkg-query -S 2>/dev/null |
    awk '/^diversion by/ {next} {
      i = index($0, ": "); path = substr($0, i + 2); n = split(substr($0, 1, i - 1), p, ", ")
      for (k = 1; k <= n; k++) { sub(/:.*/, "", p[k]); print p[k] "\t" path }
    }' || true
}
owners <"$tmp/files" >"$tmp/owned"
cut -f2 "$tmp/owned" | sort -u | comm -23 "$tmp/files" - >"$tmp/unowned"
if [[ -s $tmp/unowned ]]; then
  while read -r f; do
    r=$(realpath -m "$f")
    for p in "$f" "$r"; do
      case $p in
        /usr/lib/* | /usr/lib64/* | /usr/bin/* | /usr/sbin/*) printf '%s\t%s\n' "${p#/usr}" "$f" ;;
        /lib/* | /lib64/* | /bin/* | /sbin/*) printf '%s\t%s\n' "/usr$p" "$f" ;;
      esac
      [[ $p == "$f" ]] || printf '%s\t%s\n' "$p" "$f"
    done
  done <"$tmp/unowned" | awk -F'\t' '$1 != $2' | sort -u >"$tmp/aliases"
  cut -f1 "$tmp/aliases" | owners >"$tmp/owned2"
  # Map each alias found back to the path the build used.
  awk -F'\t' 'NR == FNR {orig[$1] = orig[$1] " " $2; next}
    { n = split(orig[$2], o, " "); for (i = 1; i <= n; i++) print $1 "\t" o[i] }' \
    "$tmp/aliases" "$tmp/owned2" >>"$tmp/owned"
  cut -f2 "$tmp/owned" | sort -u | comm -23 "$tmp/files" - >"$tmp/unowned"
fi

# What setup.sh installs, followed through the dependencies of the installed
# packages. Of alternatives ("a | b") the first one present counts, as apt
# would pick it on a fresh machine; a virtual package counts as each
# installed package that provides it.
scripts/setup.sh --print-packages >"$tmp/wanted"
dpkg-query -W -f='${db:Status-Abbrev}\t${Package}\t${Provides}\t${Pre-Depends}, ${Depends}\n' |
  awk -F'\t' -v wanted="$tmp/wanted" '
    function bare(s) { gsub(/\([^)]*\)/, "", s); gsub(/[ \t]/, "", s); sub(/:.*/, "", s); return s }
    $1 ~ /^ii/ {
      installed[$2] = 1
      deps[$2] = deps[$2] "," $4
      n = split($3, pv, ",")
      for (i = 1; i <= n; i++) if ((v = bare(pv[i])) != "") providers[v] = providers[v] " " $2
    }
    function reach(p,   n, groups, g, m, alts, a, name, k, prov, chosen) {
      if (p in seen) return
      seen[p] = 1
      n = split(deps[p], groups, ",")
      for (g = 1; g <= n; g++) {
        m = split(groups[g], alts, "|")
        chosen = 0
        for (a = 1; a <= m && !chosen; a++) {
          name = bare(alts[a])
          if (name == "") continue
          if (name in installed) { reach(name); chosen = 1 }
          else if (name in providers) {
            k = split(providers[name], prov, " ")
            for (; k > 0; k--) reach(prov[k])
            chosen = 1
          }
        }
      }
    }
    END {
      while ((getline p < wanted) > 0) {
        if (p in installed) reach(p)
        else if (p in providers) { k = split(providers[p], prov, " "); for (; k > 0; k--) reach(prov[k]) }
      }
      for (p in seen) print p
    }' | sort >"$tmp/allowed"

# One file per package the build used, then the packages not allowed.
sort -t$'\t' -k1,1 -u "$tmp/owned" | sort -t$'\t' -k1,1 >"$tmp/used"
status=0
join -t$'\t' -v1 "$tmp/used" "$tmp/allowed" >"$tmp/missing" || true
if [[ -s $tmp/missing ]]; then
  status=1
  while IFS=$'\t' read -r pkg file; do
    echo "check-deps: $1 uses package $pkg ($file), which scripts/setup.sh does not install" >&2
  done <"$tmp/missing"
fi
if [[ -s $tmp/unowned ]]; then
  status=1
  while read -r f; do
    echo "check-deps: $1 uses $f, which no Debian package provides" >&2
  done <"$tmp/unowned"
fi
if ((status == 0)); then
  echo "check-deps: $1: $(wc -l <"$tmp/files") system files from $(cut -f1 "$tmp/used" | wc -l) packages, all installed by scripts/setup.sh"
fi
exit "$status"
