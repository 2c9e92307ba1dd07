#!/bin/sh
# Makes sure the manual pages that the real-page tests read exist. A machine whose package
# settings leave /usr/share/man out gets them unpacked from the packages into DEST instead
# (nothing is installed and nothing outside DEST changes). Without network the tests that need a
# missing page skip.
dest=${1:?usage: fetch-pages.sh DEST}
pages="man1/ls.1:coreutils man1/gzip.1:gzip man1/bash.1:bash man1/tmux.1:tmux man1/dash.1:dash
man5/ssh_config.5:openssh-client man3/printf.3:manpages-dev man7/ascii.7:manpages
man5/terminfo.5:ncurses-bin man7/uri.7:manpages man7/man.7:manpages"
missing=""
for entry in $pages; do
  page=${entry%%:*} package=${entry#*:}
  [ -e "/usr/share/man/$page.gz" ] || [ -e "$dest/usr/share/man/$page.gz" ] && continue
  case " $missing " in *" $package "*) ;; *) missing="$missing $package" ;; esac
done
[ -z "$missing" ] && exit 0
mkdir -p "$dest/debs" || exit 0
cd "$dest/debs" || exit 0
for package in $missing; do
  if apt-get download -q "$package" >/dev/null 2>&1; then
    for deb in "$package"_*.deb; do dpkg-deb -x "$deb" "$dest" && rm -f "$deb"; done
  else
    echo "fetch-pages: could not download $package; its pages will be skipped"
  fi
done
exit 0
