# bash completion for the YOZ host tools: yozpkg, yozhlpc and yozres.

_yozpkg() {
  local cur prev cmd
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD-1]}
  local commands="build sign verify check describe info keygen yoz install remove list record recover audit owner
    sealkey sealcert sealcheck sealhello sealaccept sealopen sealto unseal seal unsealreply
    zip cd split copy"
  if [[ $COMP_CWORD -eq 1 ]]; then
    COMPREPLY=($(compgen -W "$commands -h --help --version" -- "$cur"))
    return
  fi
  cmd=${COMP_WORDS[1]}
  case $prev in
    -r) COMPREPLY=($(compgen -d -- "$cur")); return ;;
    -s) COMPREPLY=($(compgen -f -X '!*.@(SIG|sig)' -- "$cur") $(compgen -d -- "$cur")); return ;;
  esac
  local opts="-h --help --"
  case $cmd in
    sign) opts+=" -d" ;;
    verify) opts+=" -s" ;;
    record) opts+=" -n" ;;
    install) opts+=" -r -y" ;;
    remove) opts+=" -r -f" ;;
    list|recover|audit|owner) opts+=" -r" ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$opts" -- "$cur"))
    return
  fi
  # The kind of file each command reads at this place.
  local pattern=""
  case $cmd in
    build) case $COMP_CWORD in 2) pattern='*.@(INI|ini)' ;; 3) COMPREPLY=($(compgen -d -- "$cur")); return ;;
             4) pattern='*.@(YPK|ypk)' ;; 5) pattern='*.@(SEC|sec)' ;; esac ;;
    sign) case $COMP_CWORD in 2) pattern='*.@(YPK|ypk)' ;; 3) pattern='*.@(SEC|sec)' ;; esac ;;
    verify) [[ $COMP_CWORD -eq 2 ]] && pattern='*.@(YPK|ypk)' || pattern='*.@(KEY|key)' ;;
    check|describe|install) pattern='*.@(YPK|ypk)' ;;
    info) pattern='*.@(YPK|ypk|EXE|exe|P[0-9][0-9])' ;;
    remove|list|recover|audit|owner) return ;;
    record) [[ $COMP_CWORD -eq 2 ]] && pattern='*.@(YPK|ypk)' ;;
    zip|copy) [[ $COMP_CWORD -eq 2 ]] && { COMPREPLY=($(compgen -d -- "$cur")); return; } ;;
    split) [[ $COMP_CWORD -eq 2 ]] && pattern='*.@(ZIP|zip)' ;;
    sealcert) [[ $COMP_CWORD -eq 2 ]] && pattern='*.@(SEC|sec)' ;;
    sealcheck|sealaccept) [[ $COMP_CWORD -eq 2 ]] && pattern='*.@(SLK|slk)' ;;
    sealhello) [[ $COMP_CWORD -eq 2 ]] && pattern='*.@(SLC|slc)' ;;
  esac
  if [[ -n $pattern ]]; then
    COMPREPLY=($(compgen -f -X "!$pattern" -- "$cur") $(compgen -d -S / -- "$cur"))
  else
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
}

_yozhlpc() {
  local cur prev
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD-1]}
  case $prev in
    -i) COMPREPLY=($(compgen -d -- "$cur")); return ;;
    -o) COMPREPLY=($(compgen -f -X '!*.@(HLP|hlp)' -- "$cur") $(compgen -d -S / -- "$cur")); return ;;
    --html) COMPREPLY=($(compgen -f -X '!*.@(HTML|html|htm)' -- "$cur") $(compgen -d -S / -- "$cur")); return ;;
    --ids|--joins) COMPREPLY=($(compgen -f -- "$cur")); return ;;
    --joins-html) COMPREPLY=($(compgen -f -X '!*.@(HTML|html|htm)' -- "$cur") $(compgen -d -S / -- "$cur")); return ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "-o -i --html --ids --joins --joins-html --quiet -h --help --version" -- "$cur"))
  elif [[ $cur == @* ]]; then
    COMPREPLY=($(compgen -P @ -f -- "${cur#@}"))
  else
    COMPREPLY=($(compgen -f -X '!*.@(yhs|YHS)' -- "$cur") $(compgen -d -S / -- "$cur"))
  fi
}

_yozres() {
  local cur cmd
  cur=${COMP_WORDS[COMP_CWORD]}
  if [[ $COMP_CWORD -eq 1 ]]; then
    COMPREPLY=($(compgen -W "add build deps list get strip -h --help --version" -- "$cur"))
    return
  fi
  cmd=${COMP_WORDS[1]}
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "-h --help --" -- "$cur"))
    return
  fi
  case $cmd in
    deps) COMPREPLY=($(compgen -f -X '!*.@(res|RES)' -- "$cur") $(compgen -d -S / -- "$cur")) ;;
    build) if [[ $COMP_CWORD -eq 3 ]]; then
             COMPREPLY=($(compgen -f -X '!*.@(res|RES)' -- "$cur") $(compgen -d -S / -- "$cur"))
           else COMPREPLY=($(compgen -f -- "$cur")); fi ;;
    add) if [[ $COMP_CWORD -eq 4 ]]; then
           COMPREPLY=($(compgen -W "icon image text binary font" -- "$cur"))
         elif [[ $COMP_CWORD -ne 3 ]]; then COMPREPLY=($(compgen -f -- "$cur")); fi ;;
    *) COMPREPLY=($(compgen -f -- "$cur")) ;;
  esac
}

shopt -s extglob
complete -F _yozpkg yozpkg
complete -F _yozhlpc yozhlpc
complete -F _yozres yozres
