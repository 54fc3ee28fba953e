# Bash completion of qorv and qorvfix: their options, and the names of the
# files each operation takes (.qv and .tqv to decompress, test, list and
# recover; lzma-alone .lzma files to convert; the others to compress).

# The short options that take an argument.
_qorv_short_with_argument='bBmnosS'
_qorvfix_short_with_argument='DnoWYZ'

_qorv_options='-0 -1 -2 -3 -4 -5 -6 -7 -8 -9 -a -b -B -c -d -f -F -h -k -l -m -n -o -q -s -S
  -t -v -V --fast --best --trailing-error --member-size= --data-size= --stdout --decompress
  --force --recompress --help --keep --list --match-length= --threads= --output= --quiet
  --dictionary-size= --volume-size= --test --verbose --version --loose-trailing'
_qorvfix_options='-a -A -c -d -D -f -h -i -k -l -m -n -o -q -R -s -t -v -V -W -X -Y -Z
  --trailing-error --alone-to-qv --stdout --decompress --range-decompress= --force --help
  --ignore-errors --keep --list --merge --threads= --output= --quiet --repair --split --test
  --verbose --version --debug-decompress= --show-packets --debug-delay= --debug-repair= --dump=
  --dump-tdata --loose-trailing --remove= --remove-tdata --strip= --strip-tdata'

# Adds the candidates $2... for the shell word being completed, whose text
# up to the part they replace is $1. Readline replaces only what follows the
# last word-breaking character ('=', ':'), so the candidates lose as much of
# their front as the shell word has before that.
_qorv_reply() {
  local lead=$1 candidate
  shift
  for candidate in "$@"; do
    candidate=$lead$candidate
    COMPREPLY+=("${candidate:_qorv_cut}")
  done
}

# The names under $value that suit $1: "compressed" (.qv, .tqv), "alone"
# (.lzma), "uncompressed" (all but .qv, .tqv) or "any"; directories always,
# to go on into them.
_qorv_files() {
  local name names=() kept=()
  compopt -o filenames 2>/dev/null
  mapfile -t names < <(compgen -f -- "$value")
  for name in "${names[@]}"; do
    if [[ -d $name ]]; then
      kept+=("$name")
      continue
    fi
    case $1:$name in
      compressed:*.qv | compressed:*.tqv | alone:*.lzma | any:*) kept+=("$name") ;;
      uncompressed:*.qv | uncompressed:*.tqv) ;;
      uncompressed:*) kept+=("$name") ;;
    esac
  done
  _qorv_reply "$lead" "${kept[@]}"
}

# The file kind that the operation chosen in the words before the current
# one takes.
_qorv_operation_files() {
  local word i letters letter operation= recompress=
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    case $word in
      --) break ;;
      --alone-to-qv) operation=alone ;;
      --recompress) recompress=yes ;;
      --decompress | --test | --list | --repair | --merge | --split | --range-decompress | \
        --dump* | --strip* | --remove* | --debug-* | --show-packets) operation=${operation:-compressed} ;;
      --*) ;;
      -?*)
        # A group of short options; one that takes an argument ends it.
        letters=${word#-}
        while [[ -n $letters ]]; do
          letter=${letters:0:1} letters=${letters:1}
          case $program:$letter in
            qorv:[dtl] | qorvfix:[dtlRmsDWXYZ]) operation=${operation:-compressed} ;;
            qorvfix:A) operation=alone ;;
            qorv:F) recompress=yes ;;
          esac
          [[ $with_argument == *"$letter"* ]] && break
        done ;;
    esac
  done
  if [[ -z $operation && $program == qorv ]]; then
    # Compression: names that already end in .qv or .tqv only with -F.
    [[ -n $recompress ]] && operation=any || operation=uncompressed
  fi
  echo "${operation:-compressed}"
}

# Completes the word at the cursor for program $1 (qorv or qorvfix).
_qorv_complete() {
  local program=$1 with_argument options
  if [[ $program == qorv ]]; then
    with_argument=$_qorv_short_with_argument options=$_qorv_options
  else
    with_argument=$_qorvfix_short_with_argument options=$_qorvfix_options
  fi
  COMPREPLY=()
  # The shell word at the cursor and the one before, from the line itself:
  # the word breaks split "--dump=1:d" into several completion words.
  local line=${COMP_LINE:0:COMP_POINT} before words=()
  local word=${line##*[[:space:]]}
  before=${line:0:${#line}-${#word}}
  read -ra words <<<"$before"
  local previous=${words[${#words[@]} - 1]}
  local current=${COMP_WORDS[COMP_CWORD]}
  [[ ${#current} -eq 1 && $COMP_WORDBREAKS == *"$current"* ]] && current=
  local _qorv_cut=$((${#word} - ${#current}))
  local option= value=$word lead=
  if [[ $word == --*=* ]]; then
    option=${word%%=*} value=${word#*=} lead=${word%%=*}=
  elif [[ $previous == -[!-]* && $with_argument == *"${previous: -1}"* ]] ||
       [[ $previous == --* && $options == *"$previous="* ]]; then
    option=$previous
    [[ $option == -[!-]* ]] && option=-${option: -1}
  fi
  case $option in
    -o | --output) _qorv_files any ;;
    --dump | --remove | --strip)
      # The last piece of a member list.
      local piece=${value##*:}
      lead=$lead${value:0:${#value}-${#piece}}
      _qorv_reply "$lead" $(compgen -W 'damaged tdata' -- "$piece") ;;
    ?*) ;;  # a number, a range or a patch
    *)
      if [[ $word == -* ]]; then
        _qorv_reply "" $(compgen -W "$options" -- "$word")
        [[ ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
      else
        _qorv_files "$(_qorv_operation_files)"
      fi ;;
  esac
}

_qorv() { _qorv_complete qorv; }
_qorvfix() { _qorv_complete qorvfix; }
complete -F _qorv qorv
complete -F _qorvfix qorvfix
