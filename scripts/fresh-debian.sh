#!/bin/bash
# The README's two commands on a fresh machine: a minimal Debian 12
# (debootstrap --variant=minbase bookworm) with nothing installed but git,
# a fresh clone of the project in it, then ./scripts/demo.sh and
# ./scripts/test-all.sh inside the chroot, as root without sudo, as the
# README says. Exits non-zero when either fails.
#
#   scripts/fresh-debian.sh [--clean] [--rev REV] [--mirror URL] [DIR]
#
#   DIR       where the system lives (default build/fresh-debian):
#               DIR/base/      the debootstrapped system with git, made once
#               DIR/root/      a copy of base, made anew for every run: the
#                              chroot the commands run in (kept afterwards)
#               DIR/archives/  the packages apt downloaded, kept between runs
#               DIR/logs/      the output of each command
#   --clean   remove DIR first: debootstrap again and download everything
#   --rev     the commit, branch or tag to clone (default HEAD)
#   --mirror  the Debian mirror (default: the one this machine's apt sources
#             use for bookworm)
#
# Needs root (through sudo otherwise) and debootstrap and git on this
# machine (installed when missing).
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then
  exec sudo -- "$0" "$@"
fi
cd "$(dirname "$0")/.."
repo=$PWD

usage() {
  sed -n '8,22p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}
clean=0
rev=HEAD
mirror=
dir=
while [ $# -gt 0 ]; do
  case $1 in
    --clean) clean=1 ;;
    --rev) [ $# -ge 2 ] || usage; rev=$2; shift ;;
    --mirror) [ $# -ge 2 ] || usage; mirror=$2; shift ;;
    -h | --help) usage ;;
    -*) echo "fresh-debian.sh: unknown option $1" >&2; usage ;;
    *) [ -z "$dir" ] || usage; dir=$1 ;;
  esac
  shift
done

./scripts/install-deps.sh fresh

dir=$(realpath -m -- "${dir:-build/fresh-debian}")
case $dir in
  / | /bin | /boot | /dev | /etc | /home | /lib* | /proc | /root | /run | /sbin | /sys | /tmp | /usr | /var)
    echo "fresh-debian.sh: refusing to use $dir" >&2
    exit 2
    ;;
esac
commit=$(git -C "$repo" rev-parse --verify --quiet "$rev^{commit}") || {
  echo "fresh-debian.sh: no commit $rev in $repo" >&2
  exit 2
}

# The machine's apt sources as "URI SUITE" lines, one-line (.list) and
# deb822 (.sources) forms, enabled "deb" entries only.
apt_sources() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -e 's/#.*//' -e 's/\[[^]]*\]//' "$f" | awk '$1 == "deb" && NF >= 3 {print $2, $3}'
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    # A comment line does not end a stanza; a blank line does.
    sed -e '/^[[:space:]]*#/d' -e 's/#.*//' "$f" | awk '
      function flush() {
        if (types ~ /(^| )deb( |$)/ && enabled != "no")
          for (i = 1; i <= nu; i++) for (j = 1; j <= ns; j++) print uris[i], suites[j]
        types = ""; enabled = ""; nu = 0; ns = 0
      }
      /^[ \t]*$/ {flush(); next}
      {
        key = tolower($1); sub(/:$/, "", key)
        if (key == "types") {types = ""; for (i = 2; i <= NF; i++) types = types " " $i; types = types " "}
        else if (key == "uris") {nu = 0; for (i = 2; i <= NF; i++) uris[++nu] = $i}
        else if (key == "suites") {ns = 0; for (i = 2; i <= NF; i++) suites[++ns] = $i}
        else if (key == "enabled") enabled = tolower($2)
      }
      END {flush()}'
  done
}
sources=$(apt_sources)
uri_of() { awk -v suite="$1" '$2 == suite {print $1; exit}' <<<"$sources"; }
[ -n "$mirror" ] || mirror=$(uri_of bookworm)
if [ -z "$mirror" ]; then
  echo "fresh-debian.sh: no bookworm entry in this machine's apt sources; give --mirror" >&2
  exit 2
fi
updates=$(uri_of bookworm-updates)
security=$(uri_of bookworm-security)

base=$dir/base
root=$dir/root
archives=$dir/archives
logs=$dir/logs

# Mount points below a folder, deepest first.
mounts_below() {
  awk -v d="$1" '{p = $5; gsub(/\\040/, " ", p); if (p == d || index(p, d "/") == 1) print p}' \
    /proc/self/mountinfo | sort -r
}
# Ends the processes left running inside a chroot (a Wine server, say):
# those whose root is that folder, each by its id.
end_processes_in() {
  local p pid left=()
  for p in /proc/[0-9]*; do
    if [ "$(readlink "$p/root" 2>/dev/null)" = "$1" ]; then left+=("${p#/proc/}"); fi
  done
  [ ${#left[@]} -eq 0 ] && return 0
  echo "ending processes left in $1: ${left[*]}"
  kill "${left[@]}" 2>/dev/null || true
  sleep 2
  for pid in "${left[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
}
unmount_below() {
  local m
  end_processes_in "$1"
  for m in $(mounts_below "$1"); do
    umount "$m" 2>/dev/null || umount -l "$m"
  done
}
remove_tree() {
  [ -e "$1" ] || return 0
  unmount_below "$1"
  if [ -n "$(mounts_below "$1")" ]; then
    echo "fresh-debian.sh: $1 still has mounts; not removing it" >&2
    exit 1
  fi
  rm -rf --one-file-system -- "$1"
}
mount_system() {
  local r=$1
  mount -t proc proc "$r/proc"
  mount -t sysfs sysfs "$r/sys"
  mount --bind /dev "$r/dev"
  mount --bind /dev/pts "$r/dev/pts"
  mount -t tmpfs tmpfs "$r/dev/shm" -o mode=1777,nosuid,nodev
}
in_chroot() {
  chroot "$1" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "${@:2}"
}

active=""
cleanup() {
  local rc=$?
  trap - EXIT INT TERM HUP
  if [ -n "$active" ]; then unmount_below "$active"; fi
  exit $rc
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

if [ "$clean" = 1 ]; then
  remove_tree "$dir"
fi
mkdir -p "$dir" "$archives" "$logs"

# The base system, made once: minbase and git, nothing else.
if [ ! -f "$base/.fresh-debian-base" ]; then
  remove_tree "$base"
  echo "== debootstrap --variant=minbase bookworm $base $mirror"
  debootstrap --variant=minbase bookworm "$base" "$mirror"
  {
    echo "deb $mirror bookworm main"
    if [ -n "$updates" ]; then echo "deb $updates bookworm-updates main"; fi
    if [ -n "$security" ]; then echo "deb $security bookworm-security main"; fi
  } >"$base/etc/apt/sources.list"
  active=$base
  mount_system "$base"
  echo "== installing git"
  in_chroot "$base" apt-get -o DPkg::Lock::Timeout=600 update -qq
  in_chroot "$base" env DEBIAN_FRONTEND=noninteractive \
    apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends git
  in_chroot "$base" apt-get clean
  unmount_below "$base"
  active=""
  echo "$mirror" >"$base/.fresh-debian-base"
fi

# A fresh copy of the base for this run, the project cloned into it.
remove_tree "$root"
echo "== copying the base system to $root"
cp -a "$base" "$root"
cp /etc/resolv.conf "$root/etc/resolv.conf"
active=$root
mount_system "$root"
mount --bind "$archives" "$root/var/cache/apt/archives"
git init -q --bare "$root/srv/project.git"
git -C "$repo" push -q "$root/srv/project.git" "$commit:refs/heads/fresh-debian"
echo "== git clone (commit $commit)"
in_chroot "$root" git clone -q -b fresh-debian /srv/project.git /root/RylSceneSeqment

# The README's two commands, each timed, each logged.
commands=(./scripts/demo.sh ./scripts/test-all.sh)
results=()
failed=0
for c in "${commands[@]}"; do
  log=$logs/$(basename "$c" .sh).log
  echo "== $c (log: $log)"
  start=$SECONDS
  # In the background, so that a signal reaches the traps at once (bash
  # runs them only once a foreground command has ended); the cleanup then
  # ends what runs in the chroot.
  set +e
  in_chroot "$root" bash -c 'cd /root/RylSceneSeqment && exec "$1"' bash "$c" \
    </dev/null > >(tee "$log") 2>&1 &
  wait $!
  rc=$?
  set -e
  took=$((SECONDS - start))
  status="passed"
  if [ "$rc" -ne 0 ]; then
    status="FAILED (exit $rc)"
    failed=1
  fi
  results+=("$(printf '%-24s %s in %dm%02ds' "$c" "$status" $((took / 60)) $((took % 60)))")
  # Each test build's name and CTest's verdict.
  while IFS= read -r line; do
    results+=("    ${line#=== }")
  done < <(grep -E '^=== build: |tests passed, [0-9]+ tests? failed' "$log" || true)
done

echo "== fresh-debian summary"
echo "system:   Debian $(cat "$root/etc/debian_version") minbase + git, mirror $mirror"
echo "packages: $(in_chroot "$root" dpkg-query -W -f='${db:Status-Abbrev}\n' | grep -c '^ii') installed at the end"
echo "revision: $(git -C "$repo" log -1 --format='%h %s' "$commit")"
printf '%s\n' "${results[@]}"
exit $failed
