# bash completion for stowbox-cli. Commands and options are read from the
# program's own help, so the completion never lags behind the program.

_stowbox_cli_commands() {
    stowbox-cli --help 2>/dev/null | awk '/^commands:/ {on = 1; next} on && /^  [a-z]/ {print $1}'
}

_stowbox_cli_options() {
    stowbox-cli "$1" --help 2>/dev/null | grep -o -- '--[a-z][a-z-]*' | sort -u
}

_stowbox_cli() {
    local cur prev command i
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD - 1]}
    command=""
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
            --home) ((i++)) ;;
            -*) ;;
            *) command=${COMP_WORDS[i]}; break ;;
        esac
    done
    case $prev in
        --home|--to|--exclude-file)
            COMPREPLY=($(compgen -d -- "$cur")); return ;;
    esac
    if [[ -z $command ]]; then
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W "--home --no-wait --no-lan --help --version" -- "$cur"))
        else
            COMPREPLY=($(compgen -W "$(_stowbox_cli_commands)" -- "$cur"))
        fi
    elif [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$(_stowbox_cli_options "$command") --help" -- "$cur"))
    else
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}

complete -o filenames -F _stowbox_cli stowbox-cli
