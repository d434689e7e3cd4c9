# bash completion for tendwell-ctl: its commands, their options, and the services' names and ids from a running
# Tendwell (asked only when a service is wanted, and given up on after a second).
# The names and ids of the services of the Tendwell that tendwell-ctl (the program given) reaches.
_tendwell_ctl_services()
{
    timeout 1 "$1" status 2>/dev/null | awk 'NR > 1 { print $1; print $2 }'
}

_tendwell_ctl()
{
    local cur prev words cword
    _init_completion || return

    local commands="status start stop restart tail logs top metrics reload add remove enable disable edit"
    local global="--address --token-file --timeout --help --version"
    local signals="SIGTERM SIGINT SIGQUIT SIGHUP SIGUSR1 SIGUSR2 SIGKILL CTRL_BREAK_EVENT WM_CLOSE"
    case $prev in
        --address | --timeout | --env | --set | --stop-timeout | -n | --lines)
            return ;;
        --stop-signal)
            COMPREPLY=($(compgen -W "$signals" -- "$cur"))
            return ;;
        --depends-on)
            COMPREPLY=($(compgen -W "$(_tendwell_ctl_services "${words[0]}")" -- "$cur"))
            return ;;
        --token-file | --workdir)
            _filedir
            return ;;
    esac

    local command="" i
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            --address | --token-file | --timeout | --env | --set | --stop-timeout | --stop-signal | --depends-on | \
                --workdir | -n | --lines)
                ((i++)) ;;
            -*) ;;
            *) command=${words[i]}; break ;;
        esac
    done

    if [[ -z $command ]]; then
        COMPREPLY=($(compgen -W "$commands $global" -- "$cur"))
        return
    fi
    case $command in
        status) COMPREPLY=($(compgen -W "--json $global" -- "$cur")) ;;
        tail | logs) COMPREPLY=($(compgen -W "-n -f --lines --follow --raw $global" -- "$cur")) ;;
        add) COMPREPLY=($(compgen -W "--autostart --autorestart --workdir --env --stop-signal --stop-timeout --depends-on --
                                      $global" -- "$cur")) ;;
        edit) COMPREPLY=($(compgen -W "--set $global" -- "$cur")) ;;
        metrics | reload | top) COMPREPLY=($(compgen -W "$global" -- "$cur")) ;;
        *) COMPREPLY=($(compgen -W "$global" -- "$cur")) ;;
    esac
    if [[ $cur != -* && $command =~ ^(status|start|stop|restart|tail|logs|remove|enable|disable|edit)$ ]]; then
        local names
        names=$(_tendwell_ctl_services "${words[0]}")
        [[ $command =~ ^(start|stop|restart)$ ]] && names+=" all"
        COMPREPLY=($(compgen -W "$names" -- "$cur"))
    fi
}
complete -F _tendwell_ctl tendwell-ctl
