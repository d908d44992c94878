#!/usr/bin/env bash
# The checks of the Debian package, as root on a machine that scripts/setup.sh
# has set up: the package builds from the Release build dir `build` with its
# dependencies; `dpkg -i` installs it; the installed trelliq-cli crawls the
# sample site from PATH with the installed _dbt and code.ini while the source
# and build trees are hidden from it; the desktop entry, the AppStream data,
# the task-file type, the manual pages, the bash completion, the icons and the
# user manual are in place and valid; `dpkg -r` and `dpkg -P` leave no file
# behind. Prints one line per check; any failure makes the script fail.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
repo=$(pwd)

if [[ $(id -u) -ne 0 ]]; then
  echo "package checks: they install a package and must run as root" >&2
  exit 1
fi

failures=0
pass() { echo "ok: $*"; }
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}
# check <description> <command...>: runs the command quietly; its output is
# shown when it fails.
check() {
  local what=$1 out
  shift
  if out=$("$@" 2>&1); then
    pass "$what"
  else
    fail "$what"
    printf '%s\n' "$out" | sed 's/^/    /' | head -n 40
  fi
}

scratch=$(mktemp -d /tmp/trelliq-package-check.XXXXXX)
nginx_run=$scratch/nginx
cleanup() {
  bash samples/serve.sh stop "$nginx_run" >/dev/null 2>&1 || true
  if dpkg-query -W -f='${Status}' trelliq 2>/dev/null | grep -q "ok installed\|config-files"; then
    dpkg -P trelliq >/dev/null 2>&1 || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# ---- The package ----------------------------------------------------------
# A package left installed by an earlier, interrupted check goes first, so
# that the file lists below compare a system without it.
if dpkg-query -W -f='${Status}' trelliq 2>/dev/null | grep -q "ok installed\|config-files"; then
  echo "note: removing a trelliq package left installed before this check"
  dpkg -P trelliq >/dev/null
fi

deb=$(TRELLIQ_JOBS=${TRELLIQ_JOBS:-4} bash scripts/package.sh build 2>"$scratch/package.err" | tail -n 1)
if [[ -z $deb || ! -f $deb ]]; then
  fail "the package builds (scripts/package.sh)"
  sed 's/^/    /' "$scratch/package.err" | tail -n 40
  exit 1
fi
version=$(sed -n 's/^project(Trelliq VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
check "the package is named trelliq_${version}_amd64.deb" test "$(basename "$deb")" = "trelliq_${version}_amd64.deb"

has_gui=0
[[ -f ui/main.cc ]] && has_gui=1

depends=$(dpkg-deb -f "$deb" Depends)
recommends=$(dpkg-deb -f "$deb" Recommends)
check "Depends names libqt6svg6 (Qt's SVG plugin, loaded at run time)" grep -qw libqt6svg6 <<<"$depends"
for lib in libc6 libsqlite3-0 libcurl4 zlib1g libstdc++6; do
  check "Depends has $lib, found by dpkg-shlibdeps" grep -qw "$lib" <<<"$depends"
done
if ((has_gui)); then
  check "Depends has the Qt libraries of the desktop program" grep -qw libqt6widgets6 <<<"$depends"
fi
check "Recommends the Chinese font fonts-wqy-microhei" grep -qw fonts-wqy-microhei <<<"$recommends"

dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$scratch/contents"
expected=(
  /usr/bin/trelliq-cli /usr/share/trelliq/_dbt /usr/share/trelliq/code.ini
  /usr/share/trelliq/manual/index.html /usr/share/trelliq/manual/useragent.html
  /usr/share/trelliq/manual/style.css
  /usr/share/man/man1/trelliq-cli.1.gz /usr/share/bash-completion/completions/trelliq-cli
)
if ((has_gui)); then
  expected+=(/usr/bin/trelliq /usr/share/man/man1/trelliq.1.gz /usr/share/icons/hicolor/scalable/apps/trelliq.svg)
  expected+=(/usr/share/applications/trelliq.desktop /usr/share/mime/packages/trelliq.xml
    /usr/share/metainfo/org.trelliq.trelliq.metainfo.xml)
  for size in 16 22 24 32 48 64 128 256; do
    expected+=("/usr/share/icons/hicolor/${size}x${size}/apps/trelliq.png")
  done
fi
missing=()
for path in "${expected[@]}"; do
  grep -qxF "$path" "$scratch/contents" || missing+=("$path")
done
check "the package holds every installed file (missing: ${missing[*]:-none})" test ${#missing[@]} -eq 0
check "the package installs nothing outside /usr" \
  bash -c "! grep -v '^/usr/' '$scratch/contents'"

# ---- Install ------------------------------------------------------------
# What a package may leave behind is judged by the file lists of the system
# folders before the install and after the removal. The desktop caches that
# the package's triggers rebuild are made first, so that a first-ever cache
# file does not count as left behind.
update-mime-database /usr/share/mime >/dev/null 2>&1 || true
update-desktop-database /usr/share/applications >/dev/null 2>&1 || true
[[ -d /usr/share/icons/hicolor ]] && command -v gtk-update-icon-cache >/dev/null &&
  gtk-update-icon-cache -q -f /usr/share/icons/hicolor >/dev/null 2>&1
snapshot() { find /usr /etc /opt -xdev 2>/dev/null | grep -v '^/usr/lib/python3' | sort; }
snapshot >"$scratch/files-before"

if ! dpkg -i "$deb" >"$scratch/dpkg-i.log" 2>&1; then
  fail "dpkg -i installs the package"
  sed 's/^/    /' "$scratch/dpkg-i.log" | tail -n 40
  exit 1
fi
pass "dpkg -i installs the package"
# What the packaging triggers of shared-mime-info and desktop-file-utils do.
update-mime-database /usr/share/mime >/dev/null 2>&1
update-desktop-database /usr/share/applications >/dev/null 2>&1

for program in /usr/bin/trelliq-cli $( ((has_gui)) && echo /usr/bin/trelliq); do
  check "$program finds every shared library" bash -c "! ldd '$program' | grep -q 'not found'"
  check "$program has no run path into a build tree" \
    bash -c "! readelf -d '$program' | grep -q 'RPATH\|RUNPATH'"
  check "$program names no file of the build tree" bash -c "! grep -qaF '$repo/build' '$program'"
done

check "the installed trelliq-cli --version says $version" \
  bash -c "cd / && HOME='$scratch' /usr/bin/trelliq-cli --version | grep -qF '$version'"
if ((has_gui)); then
  check "the installed trelliq --version says $version" \
    bash -c "cd / && HOME='$scratch' /usr/bin/trelliq --version | grep -qF '$version'"
  # The desktop program opens its window with the installed libraries and
  # Qt plugins (on the offscreen platform, with a home of its own) and is
  # still running when the time is up.
  gui_home=$scratch/gui-home
  mkdir "$gui_home" && chmod 700 "$gui_home"
  (cd / && HOME=$gui_home XDG_RUNTIME_DIR=$gui_home QT_QPA_PLATFORM=offscreen \
    timeout 5 /usr/bin/trelliq >"$scratch/gui.out" 2>&1)
  gui_status=$?
  if ((gui_status == 124)); then
    pass "the installed trelliq opens its window and keeps running"
  else
    fail "the installed trelliq opens its window and keeps running (exit status $gui_status)"
    sed 's/^/    /' "$scratch/gui.out" | head -n 20
  fi
fi

# ---- The installed command line crawls the sample site --------------------
port=28431
while (exec 3<>"/dev/tcp/127.0.0.2/$port") 2>/dev/null; do port=$((port + 1)); done
site=http://127.0.0.2:$port
if ! bash samples/serve.sh start samples/site "$port" "$nginx_run" 2>"$scratch/nginx.err"; then
  fail "nginx serves the sample site on 127.0.0.2:$port"
  sed 's/^/    /' "$scratch/nginx.err"
else
  pass "nginx serves the sample site at $site/"
  work=$scratch/work
  mkdir -p "$work/home"
  cat >"$scratch/crawl.sh" <<EOF
set -e
cd "$work"
export PATH=/usr/bin:/bin HOME="$work/home" TRELLIQ_TIMER_SCALE=10
unset XDG_CONFIG_HOME XDG_DATA_HOME
command -v trelliq-cli
trelliq-cli new site.TRQv8 --depth 5 "$site/index.html"
trelliq-cli set site.TRQv8 maxThread=6 kbMaxDownloadSpeed=256 secMaxRunning=300 --include "$site/"
trelliq-cli crawl site.TRQv8 </dev/null
trelliq-cli stats site.TRQv8
trelliq-cli show site.TRQv8 Page --format tsv >page.tsv
EOF
  # The source and build trees are hidden behind empty folders while the
  # installed program runs, so it can use nothing from them. Where mount
  # namespaces are not allowed, the checks above (no run path, no build
  # path in the binaries) stand in.
  if unshare -m true 2>/dev/null; then
    crawl=(unshare -m bash -c "mount -t tmpfs none '$repo' && exec bash '$scratch/crawl.sh'")
    hidden="with the source and build trees hidden"
  else
    crawl=(bash "$scratch/crawl.sh")
    hidden="(mount namespaces unavailable: the trees stay visible)"
  fi
  if "${crawl[@]}" >"$scratch/crawl.log" 2>&1; then
    pass "the installed trelliq-cli runs from PATH and crawls the sample site $hidden"
    check "trelliq-cli was found as /usr/bin/trelliq-cli" grep -qx /usr/bin/trelliq-cli "$scratch/crawl.log"
    pages=$(awk -F'\t' 'NR > 1' "$work/page.tsv" | wc -l)
    check "the crawl filed the sample site's pages (Page rows: $pages)" test "$pages" -ge 30
    # 200 reads "正常" only through the installed code.ini.
    check "status descriptions come from the installed code.ini" grep -q "正常:Anchor=" "$work/page.tsv"
  else
    fail "the installed trelliq-cli runs from PATH and crawls the sample site $hidden"
    sed 's/^/    /' "$scratch/crawl.log" | tail -n 40
  fi
  bash samples/serve.sh stop "$nginx_run" >/dev/null 2>&1
fi

# ---- Desktop integration (with the desktop program) ---------------------
if ((has_gui)); then
  check "desktop-file-validate accepts the desktop entry" \
    desktop-file-validate /usr/share/applications/trelliq.desktop
  check "appstreamcli validate --no-net accepts the metadata" \
    appstreamcli validate --no-net /usr/share/metainfo/org.trelliq.trelliq.metainfo.xml
  check "the desktop entry starts trelliq with the file" \
    grep -qx 'Exec=trelliq %f' /usr/share/applications/trelliq.desktop
  # The metadata, desktop entry and icons of one install tree fit together.
  DESTDIR=$scratch/tree cmake --install build >/dev/null 2>&1
  check "appstreamcli validate-tree --no-net accepts the install tree" \
    appstreamcli validate-tree --no-net "$scratch/tree"

  mime_home=$scratch/mime-home
  mkdir -p "$mime_home"
  xdg() {
    env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION -u KDE_FULL_SESSION -u GNOME_DESKTOP_SESSION_ID \
      HOME="$mime_home" XDG_CONFIG_HOME="$mime_home/config" XDG_DATA_HOME="$mime_home/data" \
      XDG_DATA_DIRS=/usr/share xdg-mime "$@"
  }
  printf '[general]\nmaxDepth=3\n' >"$scratch/Some Task.TRQv8"
  printf '[general]\nmaxDepth=3\n' >"$scratch/lower.trqv8"
  for file in "$scratch/Some Task.TRQv8" "$scratch/lower.trqv8"; do
    type=$(xdg query filetype "$file" 2>&1)
    check "xdg-mime takes $(basename "$file") for a task file ($type)" \
      test "$type" = application/x-trelliq-task
  done
  default=$(xdg query default application/x-trelliq-task 2>&1)
  check "the task-file type opens with trelliq.desktop ($default)" test "$default" = trelliq.desktop
fi

# ---- Manual pages ---------------------------------------------------------
man_pages=(trelliq-cli)
((has_gui)) && man_pages+=(trelliq)
for page in "${man_pages[@]}"; do
  file=/usr/share/man/man1/$page.1.gz
  check "man finds $page(1)" test "$(man -w "$page" 2>&1)" = "$file"
  if text=$(LANG=C.UTF-8 MANWIDTH=80 man -l --warnings=all "$file" 2>"$scratch/man.err"); then
    check "man -l renders $page(1) without a warning" test ! -s "$scratch/man.err"
    cat "$scratch/man.err" | sed 's/^/    /' | head -n 10
    check "$page(1) has its name and synopsis" grep -q "^概述" <<<"$text"
    long=$(python3 -c 'import sys, unicodedata
wide = lambda c: 2 if unicodedata.east_asian_width(c) in "WF" else 1
print(sum(1 for line in sys.stdin if sum(map(wide, line.rstrip("\n"))) > 80))' <<<"$text")
    check "$page(1) fits 80 columns ($long longer lines)" test "$long" -eq 0
  else
    fail "man -l renders $page(1)"
  fi
  check "mandb reads the name section of $page(1)" bash -c "lexgrog '$file' | grep -q ' - '"
done

# ---- Bash completion ------------------------------------------------------
# complete <words...>: what bash completes for the last word, sorted, on one
# line, driven as the shell does it (loaded on demand, then its function
# called with COMP_WORDS and COMP_CWORD).
completion_dir=$scratch/completion
mkdir -p "$completion_dir/folder"
touch "$completion_dir/a.TRQv8" "$completion_dir/b.trqv8" "$completion_dir/notes.txt"
complete_words() {
  (cd "$completion_dir" && bash -c '
    source /usr/share/bash-completion/bash_completion
    __load_completion trelliq-cli 2>/dev/null || _completion_loader trelliq-cli
    registered=$(complete -p trelliq-cli) || exit 1
    fn=$(sed -n "s/.*-F \([^ ]*\).*/\1/p" <<<"$registered")
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
    "$fn" trelliq-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}" 2>/dev/null
    printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " " | sed "s/ $//"
  ' completion "$@")
}
expect_completion() {
  local want=$1 got
  shift
  got=$(complete_words "$@")
  check "completing '$*' gives '$want'" test "$got" = "$want"
}
expect_completion "set show stats" trelliq-cli s
expect_completion "--help --home --version" trelliq-cli --
expect_completion "a.TRQv8 b.trqv8 folder" trelliq-cli crawl ""
expect_completion "Deleted Failed Filtered Page Queue" trelliq-cli show a.TRQv8 ""
expect_completion "Failed Filtered Page Queue" trelliq-cli delete a.TRQv8 ""
expect_completion "Deleted Failed Filtered Page" trelliq-cli --home /tmp requeue a.TRQv8 ""
expect_completion "code ext time url" trelliq-cli show a.TRQv8 Page --sort ""
expect_completion "csv json table tsv" trelliq-cli show a.TRQv8 Page --format ""
expect_completion "maxThread=" trelliq-cli set a.TRQv8 maxT
# The completion knows every command and option that the program's own help
# lists, so a new one cannot be forgotten there.
help_commands=$(cd / && HOME=$scratch /usr/bin/trelliq-cli help |
  awk '/^命令：/ { listing = 1; next } /^$/ { listing = 0 } listing { print $1 }' | sort | tr '\n' ' ')
expect_completion "${help_commands% }" trelliq-cli ""
for command in $help_commands; do
  [[ $command == help ]] && continue
  offered=" $(complete_words trelliq-cli "$command" --) "
  unknown=()
  # The options are those of the usage line and of the option list (lines
  # that begin with one); an option named in passing ("new --urls") is not one.
  help_text=$(cd / && HOME=$scratch /usr/bin/trelliq-cli help "$command")
  for option in $({ grep -E '^用法：' <<<"$help_text" | grep -o -- '--[a-z][a-z-]*'
      grep -oE -- '^ +--[a-z][a-z-]*' <<<"$help_text" | tr -d ' '; } | sort -u); do
    [[ $offered == *" $option "* ]] || unknown+=("$option")
  done
  check "completion offers every option of $command (missing: ${unknown[*]:-none})" test ${#unknown[@]} -eq 0
done

# ---- Icons ------------------------------------------------------------------
if ((has_gui)); then
  for size in 16 22 24 32 48 64 128 256; do
    png=/usr/share/icons/hicolor/${size}x${size}/apps/trelliq.png
    dims=$(python3 -c 'import struct,sys
d = open(sys.argv[1], "rb").read(24)
print("%dx%d" % struct.unpack(">II", d[16:24]) if d[:8] == b"\x89PNG\r\n\x1a\n" else "not a PNG")' "$png" 2>&1)
    check "the ${size}x${size} icon is a ${size}x${size} PNG ($dims)" test "$dims" = "${size}x${size}"
  done
fi

# ---- The user manual --------------------------------------------------------
manual=/usr/share/trelliq/manual
# The programs find "manual/index.html" as they find "_dbt": next to
# themselves, then in /usr/share/trelliq, which the crawl above showed.
check "the user manual is installed as $manual/index.html" test -f "$manual/index.html"
manual_report=$(python3 - "$manual" "$repo/docs/images" <<'PY'
import html.parser, os, sys, urllib.parse
manual, images = sys.argv[1], sys.argv[2]

class Page(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.ids, self.links, self.images, self.lang, self.title = set(), [], [], None, False
    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if "id" in a: self.ids.add(a["id"])
        if tag == "html": self.lang = a.get("lang")
        if tag == "title": self.title = True
        if tag in ("a", "link") and "href" in a: self.links.append(a["href"])
        if tag == "img": self.images.append((a.get("src", ""), a.get("alt")))

pages = {}
for name in sorted(os.listdir(manual)):
    if name.endswith(".html"):
        page = Page()
        page.feed(open(os.path.join(manual, name), encoding="utf-8").read())
        pages[name] = page
problems, notes = [], []
for name, page in pages.items():
    if page.lang != "zh-CN": problems.append(f"{name}: <html lang> is {page.lang!r}, not zh-CN")
    if not page.title: problems.append(f"{name}: no <title>")
    for href in page.links:
        url = urllib.parse.urlsplit(href)
        if url.scheme or href.startswith("//"): continue
        target = urllib.parse.unquote(url.path) or name
        if not os.path.exists(os.path.join(manual, target)):
            problems.append(f"{name}: link to a missing file {href}")
        elif url.fragment and target.endswith(".html") and url.fragment not in pages[target].ids:
            problems.append(f"{name}: link to a missing anchor {href}")
    for src, alt in page.images:
        if not alt: problems.append(f"{name}: image {src} without alternative text")
        if not os.path.exists(os.path.join(manual, src)):
            if os.path.exists(os.path.join(images, os.path.basename(src))):
                problems.append(f"{name}: the screenshot {src} exists but was not installed")
            else:
                notes.append(f"{name}: the screenshot {os.path.basename(src)} is not in docs/images yet")
linked = {urllib.parse.urlsplit(h).path for p in pages.values() for h in p.links}
for name in pages:
    if name != "index.html" and name not in linked:
        problems.append(f"{name}: no page links to it")
for note in notes: print("note: " + note)
for problem in problems: print("problem: " + problem)
sys.exit(1 if problems else 0)
PY
)
manual_status=$?
grep '^note:' <<<"$manual_report"
if ((manual_status == 0)); then
  pass "the manual's pages are Chinese and link only to pages, anchors and files that exist"
else
  fail "the manual's pages are Chinese and link only to pages, anchors and files that exist"
  grep -v '^note:' <<<"$manual_report" | sed 's/^/    /'
fi

# ---- Remove and purge -------------------------------------------------------
dpkg -r trelliq >"$scratch/dpkg-r.log" 2>&1 || { fail "dpkg -r removes the package"; cat "$scratch/dpkg-r.log"; }
update-mime-database /usr/share/mime >/dev/null 2>&1
update-desktop-database /usr/share/applications >/dev/null 2>&1
snapshot >"$scratch/files-after-remove"
left=$(comm -13 "$scratch/files-before" "$scratch/files-after-remove")
check "dpkg -r leaves no file behind${left:+: $(tr '\n' ' ' <<<"$left" | head -c 600)}" test -z "$left"
dpkg -P trelliq >"$scratch/dpkg-p.log" 2>&1 || { fail "dpkg -P purges the package"; cat "$scratch/dpkg-p.log"; }
snapshot >"$scratch/files-after-purge"
left=$(comm -13 "$scratch/files-before" "$scratch/files-after-purge")
check "dpkg -P leaves no file behind${left:+: $(tr '\n' ' ' <<<"$left" | head -c 600)}" test -z "$left"
check "dpkg forgets the package after the purge" \
  bash -c "! dpkg-query -W -f='\${Status}' trelliq 2>/dev/null | grep -q installed"
check "no trelliq file is left in dpkg's database" bash -c "! ls /var/lib/dpkg/info/trelliq.* 2>/dev/null"

if ((failures)); then
  echo "package checks: $failures FAILED"
  exit 1
fi
echo "package checks: all passed"
