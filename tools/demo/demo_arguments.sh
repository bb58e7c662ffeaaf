# Shared by the demo scripts (sourced): their command line, read before anything starts, so that
# an option is never taken for a folder or a clip. The sourcing script sets `usage` (its usage
# line), `required` (the names of the arguments it needs, in order) and `most` (how many
# arguments it takes at most), then calls demo_arguments "$@" in the caller's folder, before it
# moves to the repository root, and goes on with set -- "${resolved[@]}".
demo_arguments() {
  local name=${0##*/} argument
  for argument in "$@"; do
    case $argument in
      --help | -h) echo "$usage"; exit 0 ;;
    esac
  done
  for argument in "$@"; do
    case $argument in
      -?*) echo "$name: unknown option $argument (see --help)" >&2; exit 2 ;;
    esac
  done
  if [ $# -lt ${#required[@]} ]; then
    echo "$name: ${required[$#]} is missing (see --help)" >&2; exit 2
  fi
  if [ $# -gt "$most" ]; then
    local extra=$((most + 1))
    echo "$name: unexpected argument \"${!extra}\" (see --help)" >&2; exit 2
  fi
  # The folders and clips named are the caller's, relative to where the script was run from: each
  # as an absolute path (an empty one stays empty).
  resolved=()
  for argument in "$@"; do
    if [ -n "$argument" ]; then resolved+=("$(realpath -m -- "$argument")"); else resolved+=(""); fi
  done
}
