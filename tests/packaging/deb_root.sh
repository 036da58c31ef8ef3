#!/usr/bin/env bash
# The .deb installs, runs and goes away on a machine that has nothing but the
# packages it declares. The root is made of the files of the packages in
# Depends and of theirs in turn (as this machine has them installed), with a
# dpkg database that lists just those; dpkg --root installs the .deb there
# (checking the versions Depends asks for), each program runs chrooted (so the
# loader finds only that root's libraries) and dpkg removes it again.
# shellcheck source=tests/packaging/debBuild.bash
. "$(dirname "$0")/debBuild.bash"
deb_build
root="$tmp/root"
# chroot and dpkg's database need root, or a user namespace that maps us to it.
asroot=()
[ "$(id -u)" -eq 0 ] || asroot=(unshare -r)
chroot=$(PATH="$PATH:/usr/sbin:/sbin" command -v chroot) || fail "no chroot program"

# The declared packages and everything they depend on, breadth first.
names() { tr ',' '\n' | sed 's/|.*//; s/(.*//; s/:.*//; s/ //g' | grep -v '^$' || true; }
queue=$(dpkg-deb -f "$deb" Depends | names)
closure=""
while [ -n "$queue" ]; do
  pkg=${queue%%$'\n'*}
  [ "$pkg" = "$queue" ] && queue="" || queue=${queue#*$'\n'}
  case " $closure " in *" $pkg "*) continue ;; esac
  [ "$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null)" = "install ok installed" ] ||
    fail "$pkg is needed but not installed here, so the root cannot be built"
  closure="$closure $pkg"
  more=$(dpkg-query -W -f='${Depends},${Pre-Depends}' "$pkg" | names)
  [ -z "$more" ] || queue="$queue${queue:+$'\n'}$more"
done

mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/log"
: >"$root/var/lib/dpkg/status"
for pkg in $closure; do
  dpkg -L "$pkg" | while IFS= read -r f; do
    # Files and their links; folders (also those that are links here, as
    # /lib on a merged /usr) are made as plain folders on the way.
    if [ -f "$f" ] || { [ -L "$f" ] && [ ! -d "$f" ]; }; then
      mkdir -p "$root${f%/*}"
      cp -P --preserve=mode,timestamps "$f" "$root$f"
    fi
  done
  { dpkg-query -s "$pkg"; echo; } >>"$root/var/lib/dpkg/status"
done
[ -e "$root/lib64/ld-linux-x86-64.so.2" ] || [ -e "$root/lib/ld-linux.so.2" ] ||
  [ -n "$(find "$root" -name 'ld-linux*' -print -quit)" ] || fail "the root has no dynamic loader"

"${asroot[@]}" dpkg --root="$root" --force-not-root -i "$deb" >"$tmp/dpkg" 2>&1 ||
  { cat "$tmp/dpkg"; fail "dpkg --root -i refused the .deb with only its Depends installed"; }
version=$(dpkg-deb -f "$deb" Version)
for tool in yozpkg yozhlpc yozres; do
  out=$("${asroot[@]}" env -i "$chroot" "$root" "/usr/bin/$tool" --version 2>&1) ||
    fail "$tool does not run with only the declared packages: $out"
  [ "$out" = "$tool $version" ] || fail "$tool --version in the root says: $out"
done

# The root proves something only if a missing library shows: without one
# declared package's libraries yozpkg must not start.
libdir=$(dirname "$(find "$root" -name 'libdeflate.so.0' -print -quit)")
mkdir "$tmp/aside"
mv "$libdir"/libdeflate.so.0* "$tmp/aside/"
if "${asroot[@]}" env -i "$chroot" "$root" /usr/bin/yozpkg --version >/dev/null 2>&1; then
  fail "yozpkg started without libdeflate: the root is not sealed off from this machine"
fi
mv "$tmp/aside"/* "$libdir/"

"${asroot[@]}" dpkg --root="$root" --force-not-root -r yoz-host-tools >"$tmp/dpkg" 2>&1 ||
  { cat "$tmp/dpkg"; fail "dpkg --root -r failed"; }
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $NF}' | while IFS= read -r f; do
  [ ! -e "$root/$f" ] || fail "$f is left after the removal"
done
[ ! -e "$root/usr/share/doc/yoz-host-tools" ] || fail "the doc folder is left after the removal"
status=$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Status}' yoz-host-tools 2>/dev/null) || true
[ "$status" != "install ok installed" ] || fail "dpkg still lists the package as installed"
echo "deb root: ok (root of$closure)"
