#!/bin/sh
# Lets Google Chrome and Chromium start Quorvel's native-messaging host for
# the given extensions: writes the host's manifest "com.quorvel.nativehost"
# into each browser's folder of this user,
#   $XDG_CONFIG_HOME/google-chrome/NativeMessagingHosts/
#   $XDG_CONFIG_HOME/chromium/NativeMessagingHosts/
# (XDG_CONFIG_HOME defaults to ~/.config), mode 0644, each replaced whole.
# The manifest names <prefix>/libexec/quorvel/QuorvelNativeHost and allows
# exactly the origins given; --remove takes both away again.
#
#   install-native-host-manifests [--prefix PREFIX] --origin chrome-extension://<id>/ [--origin ...]
#   install-native-host-manifests --remove
#
# Installed as <prefix>/libexec/quorvel/quorvel-install-native-host-manifests,
# where the prefix is its own; from the source tree, --prefix names it.
set -eu

name=com.quorvel.nativehost
usage() {
  echo "usage: $0 [--prefix PREFIX] --origin chrome-extension://<id>/ [--origin ...] | --remove" >&2
  exit 2
}

here=$(cd "$(dirname "$0")" && pwd)
prefix=
case $here in
  */libexec/quorvel) prefix=${here%/libexec/quorvel} ;;
esac
origins=
remove=false
while [ $# -gt 0 ]; do
  case $1 in
    --prefix) [ $# -ge 2 ] || usage; prefix=$2; shift 2 ;;
    --origin)
      [ $# -ge 2 ] || usage
      # An extension's ID is 32 letters a to p.
      if ! printf '%s\n' "$2" | grep -Eqx 'chrome-extension://[a-p]{32}/'; then
        echo "$0: \"$2\" is no extension origin: chrome-extension://<32 letters a-p>/" >&2
        exit 2
      fi
      origins="$origins $2"
      shift 2 ;;
    --remove) remove=true; shift ;;
    *) usage ;;
  esac
done

config=${XDG_CONFIG_HOME:-}
case $config in
  /*) ;;
  *) [ -n "${HOME:-}" ] || { echo "$0: neither XDG_CONFIG_HOME nor HOME is set" >&2; exit 1; }
     config=$HOME/.config ;;
esac
folders="$config/google-chrome/NativeMessagingHosts
$config/chromium/NativeMessagingHosts"

if $remove; then
  printf '%s\n' "$folders" | while IFS= read -r folder; do
    rm -f "$folder/$name.json"
    echo "Removed $folder/$name.json"
  done
  exit 0
fi

[ -n "$origins" ] || usage
[ -n "$prefix" ] || { echo "$0: --prefix names the install" >&2; exit 2; }
host=$prefix/libexec/quorvel/QuorvelNativeHost
[ -x "$host" ] || { echo "$0: $host is not installed" >&2; exit 1; }
# As the kernel names the running host, which checks the manifest names it.
host=$(readlink -f "$host")
case $host in
  *[\"\\]*|*[[:cntrl:]]*) echo "$0: cannot write the path $host into a manifest" >&2; exit 1 ;;
esac

list=
for origin in $origins; do
  list="$list${list:+, }\"$origin\""
done
manifest="{
  \"name\": \"$name\",
  \"description\": \"Quorvel\",
  \"path\": \"$host\",
  \"type\": \"stdio\",
  \"allowed_origins\": [$list]
}"

umask 022
printf '%s\n' "$folders" | while IFS= read -r folder; do
  if [ ! -d "$folder" ]; then
    # The browser keeps its profile in the folder above: a new one is the
    # user's alone, as the browser would make it.
    parent=$(dirname "$folder")
    [ -d "$parent" ] || mkdir -p -m 0700 "$parent"
    mkdir -m 0755 "$folder"
  fi
  temporary=$(mktemp "$folder/.$name.XXXXXX")
  printf '%s\n' "$manifest" > "$temporary"
  chmod 0644 "$temporary"
  mv -f "$temporary" "$folder/$name.json"
  echo "Wrote $folder/$name.json"
done
