# bash completion for trelliq-cli: commands, options and their values, the
# settings keys of `set`, table names, and task files (NAME.TRQv8, any letter
# case) with the folders that lead to them.

_trelliq_cli_task_files()
{
    _filedir '[Tt][Rr][Qq][Vv]8'
}

_trelliq_cli()
{
    local cur prev words cword
    _init_completion -n = || return

    local commands="new set crawl stats show delete requeue useragent help"

    # The command is the first word after the global options; --home takes
    # the next word unless it is written --home=DIR.
    local i command="" command_at=0
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            --home) ((i++)) ;;
            --home=* | --help | --version) ;;
            -*) ;;
            *)
                command=${words[i]}
                command_at=$i
                break
                ;;
        esac
    done

    if [[ -z $command ]]; then
        case $prev in
            --home)
                _filedir -d
                return
                ;;
        esac
        if [[ $cur == --home=* ]]; then
            cur=${cur#--home=}
            _filedir -d
            return
        fi
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W '--home --help --version' -- "$cur"))
        else
            COMPREPLY=($(compgen -W "$commands" -- "$cur"))
        fi
        return
    fi

    # The command's arguments that are not options, before the word being
    # completed: the task file is the first, a table the second.
    local -a arguments=()
    for ((i = command_at + 1; i < cword; i++)); do
        case $command:${words[i]} in
            new:--depth | new:--urls | new:--include | new:--exclude | show:--sort | \
                show:--format | show:--limit | set:--include | set:--exclude | \
                set:--add-urls | set:--add-url | stats:--format | delete:--code | \
                requeue:--code | useragent:--user-agent | useragent:--accept-language)
                ((i++))
                ;;
            *:-*) ;;
            *) arguments+=("${words[i]}") ;;
        esac
    done
    local position=${#arguments[@]}

    # Options of the command that take a value, and what the value is.
    case $command:$prev in
        new:--depth)
            COMPREPLY=($(compgen -W '0 1 2 3 4 5' -- "$cur"))
            return
            ;;
        new:--urls | set:--add-urls)
            _filedir
            return
            ;;
        show:--sort)
            # Only the tables with status codes sort by code.
            if [[ ${arguments[1]-} == @([Pp][Aa][Gg][Ee]|[Ff][Aa][Ii][Ll][Ee][Dd]) ]]; then
                COMPREPLY=($(compgen -W 'time url ext code' -- "$cur"))
            else
                COMPREPLY=($(compgen -W 'time url ext' -- "$cur"))
            fi
            return
            ;;
        show:--format)
            COMPREPLY=($(compgen -W 'table tsv csv json' -- "$cur"))
            return
            ;;
        stats:--format)
            COMPREPLY=($(compgen -W 'text json' -- "$cur"))
            return
            ;;
        show:--limit | new:--include | new:--exclude | set:--include | set:--exclude | \
            set:--add-url | delete:--code | requeue:--code | useragent:--user-agent | \
            useragent:--accept-language)
            return
            ;;
    esac

    local options=""
    case $command in
        new) options="--depth --urls --include --exclude" ;;
        set) options="--include --exclude --clear-includes --clear-excludes --add-urls --add-url" ;;
        crawl) options="--log --progress" ;;
        stats) options="--format" ;;
        show) options="--sort --desc --limit --format" ;;
        delete | requeue) options="--all --code" ;;
        useragent) options="--user-agent --accept-language" ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options --help" -- "$cur"))
        return
    fi

    case $command in
        help)
            ((position == 0)) && COMPREPLY=($(compgen -W "${commands% help}" -- "$cur"))
            ;;
        new | crawl | stats)
            ((position == 0)) && _trelliq_cli_task_files
            ;;
        set)
            if ((position == 0)); then
                _trelliq_cli_task_files
            else
                COMPREPLY=($(compgen -S = -W 'maxThread connTimeout secMaxRunning
                    kbMaxDownloadSpeed fileTimeout' -- "$cur"))
                compopt -o nospace
            fi
            ;;
        show | delete | requeue)
            if ((position == 0)); then
                _trelliq_cli_task_files
            elif ((position == 1)); then
                # The Deleted table cannot be deleted from, nor Queue requeued.
                local tables="Queue Page Filtered Failed Deleted"
                [[ $command == delete ]] && tables="Queue Page Filtered Failed"
                [[ $command == requeue ]] && tables="Page Filtered Failed Deleted"
                COMPREPLY=($(compgen -W "$tables" -- "$cur"))
            fi
            ;;
    esac
} &&
    complete -F _trelliq_cli trelliq-cli
