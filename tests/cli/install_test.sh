#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks what a user gets: the
# binary, the systemd user unit pointing at it, the man page with every
# command, the message catalogue, and a bash completion that completes commands and options.
# usage: install_test.sh BUILD_DIR
. "$(dirname "${BASH_SOURCE[0]}")/../install_prefix.sh"

cli=$prefix/bin/stowbox-cli
[ -x "$cli" ] || fail "no binary"
unit=$prefix/lib/systemd/user/stowbox.service
grep -qx "ExecStart=$prefix/bin/stowbox-cli run --create-default" "$unit" || fail "unit does not start the installed binary"

man=$prefix/share/man/man1/stowbox-cli.1
[ -s "$man" ] || fail "no man page"
for command in $("$cli" --help | awk '/^commands:/ {on = 1; next} on && /^  [a-z]/ {print $1}'); do
    grep -qx ".SS $command" "$man" || fail "man page lacks $command"
done
grep -q 'stowbox-cli restore PATH --to TARGET' "$man" || fail "man page lacks the restore usage"

[ -s "$prefix/share/locale/zh_CN/LC_MESSAGES/stowbox.mo" ] || fail "no zh_CN catalogue"
[ -s "$prefix/share/zsh/vendor-completions/_stowbox-cli" ] || fail "no zsh completion"
completion=$prefix/share/bash-completion/completions/stowbox-cli
complete_words() {
    PATH=$prefix/bin:$PATH bash -c '
        source "$1"; shift
        COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
        _stowbox_cli; printf "%s\n" "${COMPREPLY[@]}"' _ "$completion" "$@"
}
[ "$(complete_words stowbox-cli ba)" = backup ] || fail "command completion: $(complete_words stowbox-cli ba)"
[ "$(complete_words stowbox-cli --home /tmp res)" = restore ] || fail "command after --home"
complete_words stowbox-cli restore x --t | grep -qx -- --to || fail "option completion"
actions=$(complete_words stowbox-cli tasks "" | tr '\n' ' ')
[ "$actions" = "add list remove set " ] || fail "tasks actions: $actions"
[ "$(complete_words stowbox-cli --home /tmp identity "")" = "$(printf 'export\njoin')" ] || fail "identity actions"
# After the action come paths, as for a command without actions.
scratch=$(mktemp -d); trap 'rm -rf "$prefix" "$scratch"' EXIT
touch "$scratch/only-file"
[ "$(complete_words stowbox-cli tasks add "$scratch/on")" = "$scratch/only-file" ] || fail "path after the action"
[ "$(complete_words stowbox-cli backup "$scratch/on")" = "$scratch/only-file" ] || fail "path after backup"
# zsh: the completion function with the completion system's helpers stubbed.
command -v zsh >/dev/null || fail "zsh is missing (scripts/install-deps test)"
zsh_complete() {
    PATH=$prefix/bin:$PATH zsh -fc '
        _values() { shift; print -l -- "$@"; }
        _files() { print -- "(files)"; }
        _describe() { print -- "(commands)"; }
        file=$1; shift
        words=("$@"); CURRENT=$#
        source "$file"' _ "$prefix/share/zsh/vendor-completions/_stowbox-cli" "$@"
}
[ "$(zsh_complete stowbox-cli tasks "" | tr '\n' ' ')" = "add list remove set " ] ||
    fail "zsh tasks actions: $(zsh_complete stowbox-cli tasks "")"
[ "$(zsh_complete stowbox-cli tasks add "")" = "(files)" ] || fail "zsh path after the action"
zsh_complete stowbox-cli restore x --t | grep -qx -- --to || fail "zsh option completion"
echo "install: binary, unit, man page and completion in place"
