# bash completion for lumivexgif-cli: its commands, each command's options,
# and the kinds of file each option takes.
_lumivexgif_cli() {
  local cur prev words cword
  _init_completion || return

  local commands="env probe gif mp4 webp apng import-gif import-video record check-update"
  local command="" i
  for ((i = 1; i < cword; i++)); do
    case "${words[i]}" in
      --verbose) ;;
      -*) ;;
      *) command="${words[i]}"; break ;;
    esac
  done
  if [[ -z $command ]]; then
    COMPREPLY=($(compgen -W "$commands --version --help --verbose" -- "$cur"))
    return
  fi

  local pictures='@(jpg|jpeg|JPG|JPEG|png|PNG|gif|GIF|bmp|BMP|tbi|TBI)'
  case "$prev" in
    -o|--output)
      case "$command" in
        gif) _filedir gif ;; mp4) _filedir mp4 ;; webp) _filedir webp ;; apng) _filedir png ;;
        *) _filedir ;;
      esac
      return ;;
    --project|--save-project) _filedir lvproj; return ;;
    --icon) _filedir '@(png|PNG|jpg|jpeg|JPG|JPEG)'; return ;;
    -d) _filedir -d; return ;;
    --size) COMPREPLY=($(compgen -W "first 400x400 640x360 800x600" -- "$cur")); return ;;
    --colors) COMPREPLY=($(compgen -W "default 512 384 256 192 128 96 64 32 16 8 4 2" -- "$cur")); return ;;
    --background) COMPREPLY=($(compgen -W "white black transparent deghost" -- "$cur")); return ;;
    --alpha-dither) COMPREPLY=($(compgen -W "off 100 99 98 97 96 95 93 90 85 80 70 60 50" -- "$cur")); return ;;
    --uniformity) COMPREPLY=($(compgen -W "off 100 90 80 70 60 50 40 30 20 10" -- "$cur")); return ;;
    --smaller-file|--pointer) COMPREPLY=($(compgen -W "on off" -- "$cur")); return ;;
    --profile) COMPREPLY=($(compgen -W "baseline main high" -- "$cur")); return ;;
    --format) COMPREPLY=($(compgen -W "jpg png" -- "$cur")); return ;;
    --backend) COMPREPLY=($(compgen -W "x11 portal" -- "$cur")); return ;;
    --max-size) COMPREPLY=($(compgen -W "300K 1M 2M 5M 10M" -- "$cur")); return ;;
    --delay|--text|--text-position|--font|--font-size|--text-color|--icon-position|--transitions|\
    --speed|--crop|--loop|--quality|--start|--end|--ratio|--region|--fps|--seconds)
      return ;;
  esac

  local build="-o --output --delay --size --colors --background --alpha-dither --text --text-position
    --font --font-size --text-color --icon --icon-position --transitions --reverse --yoyo --speed
    --drop-duplicates --crop --project --save-project --quiet --verbose --help --"
  local options=""
  case "$command" in
    gif) options="$build --loop --uniformity --smaller-file --max-size" ;;
    mp4) options="$build --loop --quality --profile" ;;
    webp) options="$build --loop --quality" ;;
    apng) options="$build --loop" ;;
    import-gif) options="-d --save-project --quiet --help" ;;
    import-video) options="-d --start --end --ratio --size --save-project --quiet --help" ;;
    record) options="-o --region --full --fps --seconds --pointer --format --quality --backend --quiet --help" ;;
    env|check-update) options="--help" ;;
    probe) options="--help" ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
    return
  fi
  case "$command" in
    gif|mp4|webp|apng|probe) _filedir "$pictures" ;;
    import-gif) _filedir '@(gif|GIF)' ;;
    import-video) _filedir '@(mp4|MP4|mov|MOV|flv|FLV|mkv|MKV|wmv|WMV|avi|AVI|3gp|3GP)' ;;
  esac
} &&
  complete -F _lumivexgif_cli lumivexgif-cli
