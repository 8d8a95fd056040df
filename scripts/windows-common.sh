# Shared by the scripts that cross-build Windows pieces into a cache on this
# machine (windows-deps.sh, windows-qt.sh); sourced, never run. The caller
# sets, before sourcing:
#
#   tool          its name, for messages ("windows-deps")
#   cache_root    the cache folder (TARNLOW_WINDOWS_CACHE or /var/cache/tarnlow)
#   keep_work     1 to keep the work folder at exit
#
# and gets: say, die, need_root_or_sudo (sets sudo), install_missing,
# lock_cache NAME (the lock, the cleanup of what a stopped run left, $work),
# private_apt (apt_options for the machine's own lists as deb-src),
# source_dsc SRC (dsc_of[SRC] and hash_of[SRC], for the key), fetch_sources SRC...
# (dir_of[SRC]), step and timed (logged build steps, seconds[NAME]), and
# link_prefix NAME KEY (the NAME link onto NAME-KEY).

say() { echo "$tool: $*" >&2; }
die() {
  echo "$tool: error: $*" >&2
  exit 1
}

# The scripts' common options: [--jobs N] [--print-prefix] [--force]
# [--keep-work] (-h: the calling script's own header).
parse_arguments() {
  jobs=$(nproc)
  print_prefix=0
  force=0
  keep_work=0
  while (($#)); do
    case "$1" in
      --jobs)
        (($# >= 2)) || die "--jobs needs a number"
        [[ "$2" =~ ^[1-9][0-9]*$ ]] || die "--jobs needs a positive number, not '$2'"
        jobs=$2
        shift 2
        ;;
      --print-prefix)
        print_prefix=1
        shift
        ;;
      --force)
        force=1
        shift
        ;;
      --keep-work)
        keep_work=1
        shift
        ;;
      -h | --help)
        sed -n '2,20p' "$script_path" | sed 's/^# \{0,1\}//'
        exit 0
        ;;
      *) die "unknown argument '$1' (see --help)" ;;
    esac
  done
}

check_cache_root() {
  # The prefix is written into pkg-config and CMake files, which take no
  # spaces or quotes in a path.
  [[ "$cache_root" =~ ^/[A-Za-z0-9._/+-]*$ ]] ||
    die "TARNLOW_WINDOWS_CACHE must be an absolute path of letters, digits and . _ / + -, not '$cache_root'"
}

need_root_or_sudo() {
  sudo=()
  if [[ $(id -u) -ne 0 ]]; then
    command -v sudo >/dev/null || die "need root or sudo (packages, $cache_root)"
    sudo=(sudo)
  fi
}

# Installs those of the Debian packages given that are not installed.
install_missing() {
  local pkg status missing=()
  for pkg in "$@"; do
    status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
  done
  if ((${#missing[@]})); then
    say "installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get update -qq
    "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
  fi
}

# Takes NAME's lock in the cache (waiting for another run), removes what a
# stopped run left (work folders, prefixes never finished) and makes $work,
# removed at exit unless keep_work.
lock_cache() {
  local name=$1 old
  if [[ ! -d "$cache_root" || ! -w "$cache_root" ]]; then
    "${sudo[@]}" install -d -m 0755 -o "$(id -u)" -g "$(id -g)" "$cache_root"
  fi
  exec 9>"$cache_root/$name.lock"
  if ! flock -n 9; then
    say "waiting for another run (lock $cache_root/$name.lock)"
    flock 9
  fi
  # Holding the lock, no other run is using them.
  for old in "$cache_root/$name"-work.* "$cache_root/$name"-*/; do
    old=${old%/}
    [[ -e "$old" ]] || continue
    if [[ "$old" == */"$name"-work.* || ! -f "$old/.complete" ]]; then
      say "removing the unfinished $old"
      rm -rf "$old"
    fi
  done
  work=$(mktemp -d "$cache_root/$name-work.XXXXXX")
  trap cleanup_work EXIT
}
cleanup_work() {
  if ((keep_work)); then
    say "work folder kept: $work"
  else
    rm -rf "$work"
  fi
}

# --- A private apt configuration for the source packages ---
# The deb entries of the machine's own lists become deb-src entries in a
# folder of $work's; the machine's apt configuration is left as it is.
deb822_to_src() {
  # Each stanza whose Types include deb becomes a deb-src stanza with the
  # same URIs, suites, components and key.
  awk '
    function flush() {
      if (is_deb && uris != "" && suites != "") {
        print "Types: deb-src"
        print "URIs: " uris
        print "Suites: " suites
        if (comps != "") print "Components: " comps
        if (signed != "") print "Signed-By: " signed
        print ""
      }
      is_deb = 0; uris = ""; suites = ""; comps = ""; signed = ""; enabled = 1
    }
    BEGIN { flush() }
    /^#/ { next }
    /^[ \t]*$/ { flush(); next }
    /^[ \t]/ {
      # A continuation line: more URIs or suites; an inline key is dropped
      # (apt then checks against its trusted keyrings).
      if (field == "uris" || field == "suites" || field == "components") {
        value = $0; sub(/^[ \t]+/, "", value)
        if (field == "uris") uris = uris " " value
        else if (field == "suites") suites = suites " " value
        else comps = comps " " value
      } else if (field == "signed-by") signed = ""
      next
    }
    {
      line = $0
      field = tolower(line); sub(/:.*/, "", field)
      value = line; sub(/^[^:]*:[ \t]*/, "", value)
      if (field == "types") { n = split(value, t, /[ \t]+/); for (i = 1; i <= n; i++) if (t[i] == "deb") is_deb = 1 }
      else if (field == "uris") uris = value
      else if (field == "suites") suites = value
      else if (field == "components") comps = value
      else if (field == "signed-by" && value !~ /^[ \t]*$/ && value !~ /-----/) signed = value
      else if (field == "enabled" && tolower(value) == "no") is_deb = 0
    }
    END { flush() }
  ' "$1"
}
list_to_src() {
  # One-line entries: "deb [options] URI suite components...".
  awk '
    /^[ \t]*deb[ \t]/ {
      line = $0
      sub(/^[ \t]*deb[ \t]+/, "", line)
      options = ""
      if (line ~ /^\[/) { options = line; sub(/\].*/, "]", options); sub(/^\[[^]]*\][ \t]*/, "", line) }
      sub(/[ \t]*#.*/, "", line)
      print "deb-src " (options != "" ? options " " : "") line
    }
  ' "$1"
}
private_apt() {
  local apt_dir=$work/apt file entries
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  local src_list=$apt_dir/sources.list.d/tarnlow-src.sources
  local one_line=$apt_dir/sources.list.d/tarnlow-src.list
  : >"$src_list"
  : >"$one_line"
  shopt -s nullglob
  for file in /etc/apt/sources.list.d/*.sources; do
    deb822_to_src "$file" >>"$src_list"
  done
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f "$file" ]] && list_to_src "$file" >>"$one_line"
  done
  shopt -u nullglob
  entries=$(($(grep -c '^Types: deb-src' "$src_list" || true) + $(grep -c '^deb-src' "$one_line" || true)))
  ((entries > 0)) ||
    die "no deb entries in /etc/apt/sources.list or /etc/apt/sources.list.d: nowhere to fetch source packages from"
  apt_options=(
    -o "Dir::Etc::SourceList=/dev/null"
    -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
    -o "Dir::State::Lists=$apt_dir/lists"
    -o "Dir::Cache=$apt_dir/cache"
    -o "Dir::Cache::pkgcache="
    -o "APT::Sandbox::User=root"
  )
  say "reading the source package lists (${entries} entries)"
  apt-get "${apt_options[@]}" -qq update >&2 || die "apt-get update of the source lists failed"
}

# Looks source package SRC up in the lists: its .dsc in dsc_of[SRC], the
# .dsc's hash in hash_of[SRC] (for a cache key).
declare -A dsc_of=() hash_of=()
source_dsc() {
  local src=$1 uris dsc_line dsc hash
  uris=$(cd "$work" && apt-get "${apt_options[@]}" source --print-uris -qq "$src" 2>"$work/uris.err") ||
    die "no source package '$src' in the lists: $(tr '\n' ' ' <"$work/uris.err")"
  dsc_line=$(grep -E "^'[^']+\.dsc' " <<<"$uris" | head -n 1 || true)
  [[ -n "$dsc_line" ]] || die "apt names no .dsc for source package '$src'"
  read -r _ dsc _ hash <<<"$dsc_line"
  dsc_of[$src]=$dsc
  hash_of[$src]=$hash
}

# Downloads and unpacks the source packages given (after source_dsc) into
# $work/src/SRC, recorded in dir_of[SRC].
declare -A dir_of=()
fetch_sources() {
  local src
  mkdir -p "$work/src" "$work/downloads"
  (cd "$work/downloads" && apt-get "${apt_options[@]}" source --download-only -qq "$@" >&2) ||
    die "fetching the source packages failed"
  # apt has checked every file against the signed source lists; dpkg-source
  # would only look for a Debian keyring to check the .dsc again.
  for src in "$@"; do
    dpkg-source -x --no-check "$work/downloads/${dsc_of[$src]}" "$work/src/$src" >/dev/null ||
      die "unpacking ${dsc_of[$src]} failed"
    dir_of[$src]=$work/src/$src
  done
}

# Runs one build step with its output in $work/logs/NAME.log, shown only
# when it fails.
step() {
  local name=$1
  shift
  mkdir -p "$work/logs"
  if ! "$@" >>"$work/logs/$name.log" 2>&1; then
    tail -n 40 "$work/logs/$name.log" >&2
    die "$name: '$*' failed (log above)"
  fi
}
declare -A seconds=()
timed() {
  local name=$1 start=$SECONDS
  shift
  say "$name"
  "$@"
  seconds[$name]=$((SECONDS - start))
}
# The seconds of each timed step, longest first, and the total since START.
write_seconds() {
  local start=$1 name
  for name in "${!seconds[@]}"; do echo "$name ${seconds[$name]}"; done | sort -k2 -n -r
  echo "total $((SECONDS - start))"
}

# Points the link NAME in the cache at NAME-KEY, atomically.
link_prefix() {
  ln -sfn "$1-$2" "$cache_root/$1.new"
  mv -T "$cache_root/$1.new" "$cache_root/$1"
}
