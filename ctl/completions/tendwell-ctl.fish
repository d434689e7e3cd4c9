# fish completion for tendwell-ctl: its commands and their options.
set -l commands status start stop restart tail logs top metrics reload add remove enable disable edit
# The names of the services of the Tendwell that tendwell-ctl reaches, given up on after a second.
function __tendwell_ctl_services
    timeout 1 tendwell-ctl status 2>/dev/null | awk 'NR > 1 { print $1 }'
end
complete -c tendwell-ctl -f
complete -c tendwell-ctl -n "not __fish_seen_subcommand_from $commands" -a "$commands"
complete -c tendwell-ctl -l address -r -d "Tendwell's address, HOST:PORT"
complete -c tendwell-ctl -l token-file -r -F -d "the file holding the token"
complete -c tendwell-ctl -l timeout -r -d "seconds to wait for an answer"
complete -c tendwell-ctl -s h -l help -d "the usage"
complete -c tendwell-ctl -l version -d "the version"
complete -c tendwell-ctl -n "__fish_seen_subcommand_from status" -l json -d "the reply as it came"
complete -c tendwell-ctl -n "__fish_seen_subcommand_from tail logs" -s n -l lines -r -d "lines"
complete -c tendwell-ctl -n "__fish_seen_subcommand_from tail logs" -s f -l follow -d "follow new lines"
complete -c tendwell-ctl -n "__fish_seen_subcommand_from tail logs" -l raw -d "the text as it came"
complete -c tendwell-ctl -n "__fish_seen_subcommand_from add" -l autostart
complete -c tendwell-ctl -n "__fish_seen_subcommand_from add" -l autorestart
complete -c tendwell-ctl -n "__fish_seen_subcommand_from add" -l workdir -r -F
complete -c tendwell-ctl -n "__fish_seen_subcommand_from add" -l env -r -d "NAME=VALUE"
complete -c tendwell-ctl -n "__fish_seen_subcommand_from add" -l stop-timeout -r -d "milliseconds"
complete -c tendwell-ctl -n "__fish_seen_subcommand_from add" -l stop-signal -x \
    -a "SIGTERM SIGINT SIGQUIT SIGHUP SIGUSR1 SIGUSR2 SIGKILL CTRL_BREAK_EVENT WM_CLOSE" -d "how a stop asks it to end"
complete -c tendwell-ctl -n "__fish_seen_subcommand_from add" -l depends-on -x -a "(__tendwell_ctl_services)" \
    -d "a service started and ready first"
complete -c tendwell-ctl -n "__fish_seen_subcommand_from edit" -l set -r -d "MEMBER=VALUE"
