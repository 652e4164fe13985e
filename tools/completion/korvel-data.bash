# bash completion for korvel-data (installed as
# share/bash-completion/completions/korvel-data).
_korvel_data() {
  local cur prev command
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD-1]}
  command=${COMP_WORDS[1]}
  if [[ $COMP_CWORD -eq 1 ]]; then
    COMPREPLY=($(compgen -W "create import export get delete check build print --help --version" -- "$cur"))
    return
  fi
  case $prev in
    --by)
      if [[ $command == delete ]]; then
        COMPREPLY=($(compgen -W "name number" -- "$cur"))
      else
        COMPREPLY=($(compgen -W "name number type desc" -- "$cur"))
      fi
      return ;;
    --key)
      COMPREPLY=($(compgen -W "1 2 3 4 name number type desc" -- "$cur"))
      return ;;
    --to)
      COMPREPLY=($(compgen -f -- "$cur"))
      return ;;
  esac
  case $command in
    create) COMPREPLY=($(compgen -W "--force" -- "$cur")) ;;
    import)
      if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "--skip-bad --skip-existing --ignore-extra" -- "$cur"))
      else
        COMPREPLY=($(compgen -f -- "$cur"))
      fi ;;
    export) COMPREPLY=($(compgen -W "--by --record-numbers --json" -- "$cur")) ;;
    get) COMPREPLY=($(compgen -W "--by --record-numbers --json" -- "$cur")) ;;
    delete) COMPREPLY=($(compgen -W "--by" -- "$cur")) ;;
    build) COMPREPLY=($(compgen -W "--key" -- "$cur")) ;;
    print) COMPREPLY=($(compgen -W "--by --to" -- "$cur")) ;;
  esac
}
complete -o filenames -F _korvel_data korvel-data
