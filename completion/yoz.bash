# bash completion for the YOZ host tools: yozpkg, yozhlpc and yozres.
#
# yozpkg tells what may stand at the cursor itself ("yozpkg --complete WORDS"),
# from the command table its usage text and help come from, so every command
# and option is offered and the installed ids of the tree -r names are read
# from that tree. Each line it prints is "word W", "file GLOB", "dir" or
# "under ROOT".

# Sets the variable named $1 to the word $2 as the shell will read it:
# quotes and backslashes taken away, so that a name with spaces is one word.
_yoz_unquote() {
  local text=$2 out="" quote="" c i
  for ((i = 0; i < ${#text}; i++)); do
    c=${text:i:1}
    if [[ -n $quote ]]; then
      if [[ $c == "$quote" ]]; then
        quote=""
      elif [[ $quote == '"' && $c == "\\" ]]; then
        i=$((i + 1))
        out+=${text:i:1}
      else
        out+=$c
      fi
    elif [[ $c == "'" || $c == '"' ]]; then
      quote=$c
    elif [[ $c == "\\" ]]; then
      i=$((i + 1))
      out+=${text:i:1}
    else
      out+=$c
    fi
  done
  printf -v "$1" '%s' "$out"
}

# Offers the words after the first that begin with it.
_yoz_words() {
  local cur=$1 w
  shift
  for w in "$@"; do
    [[ $w == "$cur"* ]] && COMPREPLY+=("$w")
  done
  return 0
}

# Offers the files that begin with $1 and match the pattern $2, and the
# folders to go into. As file names they are quoted where the shell needs it,
# and a folder gets its "/" without a space after it.
_yoz_files() {
  compopt -o filenames 2>/dev/null || :
  if [[ $2 == "*" ]]; then
    mapfile -t -O "${#COMPREPLY[@]}" COMPREPLY < <(compgen -f -- "$1")
  else
    mapfile -t -O "${#COMPREPLY[@]}" COMPREPLY < <(compgen -f -X "!$2" -- "$1" || :; compgen -d -- "$1")
  fi
}

_yoz_dirs() {
  compopt -o filenames 2>/dev/null || :
  mapfile -t -O "${#COMPREPLY[@]}" COMPREPLY < <(compgen -d -- "$1")
}

# Offers the paths below the folder $1 that begin with $2, relative to it;
# folders end in "/", and a lone folder takes no space after it.
_yoz_under() {
  local root=${1%/} name
  while IFS= read -r name; do
    [[ -d $name ]] && name+=/
    COMPREPLY+=("${name#"$root"/}")
  done < <(compgen -f -- "$root/$2")
  if [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == */ ]]; then
    compopt -o nospace 2>/dev/null || :
  fi
  compopt -o filenames 2>/dev/null || :
  return 0
}

_yozpkg() {
  local cur word line prog i
  local -a words=()
  COMPREPLY=()
  _yoz_unquote prog "${COMP_WORDS[0]}"
  # A program named from the home folder, as typed.
  [[ ${prog:0:2} == \~/ ]] && prog=$HOME/${prog:2}
  _yoz_unquote cur "${COMP_WORDS[COMP_CWORD]}"
  for ((i = 1; i < COMP_CWORD; i++)); do
    _yoz_unquote word "${COMP_WORDS[i]}"
    words+=("$word")
  done
  while IFS= read -r line; do
    case $line in
      "word "*) COMPREPLY+=("${line#word }") ;;
      "file "*) _yoz_files "$cur" "${line#file }" ;;
      dir) _yoz_dirs "$cur" ;;
      "under "*) _yoz_under "${line#under }" "$cur" ;;
    esac
  done < <("$prog" --complete "${words[@]}" "$cur" 2>/dev/null)
}

_yozhlpc() {
  local cur prev
  COMPREPLY=()
  _yoz_unquote cur "${COMP_WORDS[COMP_CWORD]}"
  _yoz_unquote prev "${COMP_WORDS[COMP_CWORD - 1]}"
  case $prev in
    -i) _yoz_dirs "$cur" ;;
    -o) _yoz_files "$cur" '*.[Hh][Ll][Pp]' ;;
    --html | --joins-html)
      _yoz_files "$cur" '*.[Hh][Tt][Mm][Ll]'
      mapfile -t -O "${#COMPREPLY[@]}" COMPREPLY < <(compgen -f -X '!*.[Hh][Tt][Mm]' -- "$cur")
      ;;
    --ids | --joins) _yoz_files "$cur" '*' ;;
    *)
      if [[ $cur == -* ]]; then
        _yoz_words "$cur" -o -i --html --ids --joins --joins-html --quiet --werror -h --help \
          --version
      elif [[ $cur == @* ]]; then
        mapfile -t COMPREPLY < <(compgen -P @ -f -- "${cur#@}")
      else
        _yoz_files "$cur" '*.[Yy][Hh][Ss]'
      fi
      ;;
  esac
}

_yozres() {
  local cur word ended="" i
  local -a args=()
  COMPREPLY=()
  _yoz_unquote cur "${COMP_WORDS[COMP_CWORD]}"
  # The command and its words, options taken out wherever they stand.
  for ((i = 1; i < COMP_CWORD; i++)); do
    _yoz_unquote word "${COMP_WORDS[i]}"
    if [[ -z $ended && $word == -- ]]; then
      ended=1
    elif [[ -z $ended && $word == -* ]]; then
      continue
    else
      args+=("$word")
    fi
  done
  if [[ ${#args[@]} -eq 0 ]]; then
    if [[ $cur == -* ]]; then
      _yoz_words "$cur" -h --help --version
    else
      _yoz_words "$cur" add build deps list get strip
    fi
    return 0
  fi
  if [[ -z $ended && $cur == -* ]]; then
    _yoz_words "$cur" -h --help --
    return 0
  fi
  # add FILE NAME TYPE DATA, build FILE MANIFEST, deps MANIFEST, get FILE NAME
  # [OUTFILE]; a name, or a text resource's value, is nothing to complete.
  case ${args[0]}:$((${#args[@]} - 1)) in
    deps:0 | build:1) _yoz_files "$cur" '*.[Rr][Ee][Ss]' ;;
    add:1 | get:1) ;;
    add:2) _yoz_words "$cur" icon image text binary font ;;
    add:3) [[ ${args[3]} == text ]] || _yoz_files "$cur" '*' ;;
    *) _yoz_files "$cur" '*' ;;
  esac
}

complete -F _yozpkg yozpkg
complete -F _yozhlpc yozhlpc
complete -F _yozres yozres
