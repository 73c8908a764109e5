# bash completion for stowbox-cli. Commands and options are read from the
# program's own help, so the completion never lags behind the program.

_stowbox_cli_commands() {
    stowbox-cli --help 2>/dev/null | awk '/^commands:/ {on = 1; next} on && /^  [a-z]/ {print $1}'
}

_stowbox_cli_options() {
    stowbox-cli "$1" --help 2>/dev/null | grep -o -- '--[a-z][a-z-]*' | sort -u
}

# The actions a command takes as its first word (tasks: add, list, remove,
# set), from its usage lines "stowbox-cli COMMAND ACTION ...".
_stowbox_cli_actions() {
    stowbox-cli "$1" --help 2>/dev/null |
        grep -oE -- "stowbox-cli $1 "'[a-z][a-z-]*( |$)' | awk '{print $3}' | sort -u
}

_stowbox_cli() {
    local cur prev command words_after i actions
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD - 1]}
    command=""
    words_after=0  # words after the command, before the one completed
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
            --home|--threads) ((i++)) ;;
            -*) ;;
            *)
                if [[ -z $command ]]; then command=${COMP_WORDS[i]}; else words_after=$((words_after + 1)); fi ;;
        esac
    done
    case $prev in
        --home|--to|--exclude-file)
            COMPREPLY=($(compgen -d -- "$cur")); return ;;
    esac
    if [[ -z $command ]]; then
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W "--home --no-wait --no-lan --threads --low-priority -q -v --help --version" -- "$cur"))
        else
            COMPREPLY=($(compgen -W "$(_stowbox_cli_commands)" -- "$cur"))
        fi
    elif [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$(_stowbox_cli_options "$command") --help" -- "$cur"))
    elif ((words_after == 0)) && actions=$(_stowbox_cli_actions "$command") && [[ -n $actions ]]; then
        COMPREPLY=($(compgen -W "$actions" -- "$cur"))
    else
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}

complete -o filenames -F _stowbox_cli stowbox-cli
