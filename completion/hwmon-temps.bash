# bash completion for hwmon-temps                          -*- shell-script -*-
# SPDX-License-Identifier: MIT
#
# Completes the options and, after -path or --path (also written as
# -path=DIR), directory names.

_hwmon_temps()
{
    local cur prev words cword split=false
    if declare -F _init_completion >/dev/null; then
        _init_completion -s || return
    else
        # Sourced without the bash-completion library.
        words=("${COMP_WORDS[@]}") cword=$COMP_CWORD
        cur=${words[cword]} prev=${words[cword - 1]}
        # "=" is a word of its own here: -path = DIR.
        if [[ $cur == = ]]; then
            cur=
        elif [[ $prev == = && $cword -ge 2 ]]; then
            prev=${words[cword - 2]}
        fi
    fi
    # The library splits only --path=DIR; split -path=DIR here.
    if [[ $cur == -path=* ]]; then
        prev=-path cur=${cur#*=} split=true
    fi

    case $prev in
        -path | --path)
            if declare -F _filedir >/dev/null; then
                _filedir -d
            else
                compopt -o filenames
                COMPREPLY=($(compgen -d -- "$cur"))
            fi
            return
            ;;
    esac
    $split && return

    # The tool stops reading options at the first argument that is not one,
    # and after a lone --: nothing more to complete then.
    local i
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            -path | --path)
                [[ ${words[i + 1]-} == = ]] && ((i++))
                ((i++))
                ;;
            =) ((i++)) ;;
            --) return ;;
            -?*) ;;
            *) return ;;
        esac
    done

    COMPREPLY=($(compgen -W '-path --path -h -help --help' -- "$cur"))
} &&
    complete -F _hwmon_temps hwmon-temps

# ex: filetype=sh
