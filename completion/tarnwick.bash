# bash completion for tarnwick
_tarnwick()
{
    local cur prev command
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    local commands="info identify convert export settings help"
    local word
    for word in "${COMP_WORDS[@]:1:COMP_CWORD-1}"; do
        case $word in
        info|identify|convert|export|settings|help) command=$word; break ;;
        esac
    done
    case $prev in
    --to) COMPREPLY=($(compgen -W "png ilbm pbm bits ppm pam" -- "$cur")); return ;;
    --colors) COMPREPLY=($(compgen -W "rgb cmap8 gray1 palette ehb ham6 ham8 sham" -- "$cur")); return ;;
    --png-level) COMPREPLY=($(compgen -W "fast default best" -- "$cur")); return ;;
    --background) COMPREPLY=($(compgen -W "black white" -- "$cur")); return ;;
    --layout) COMPREPLY=($(compgen -W "interleaved planar" -- "$cur")); return ;;
    --bitplanes|--mask|--palette) COMPREPLY=($(compgen -f -- "$cur")); return ;;
    -t|--target-directory|--output-dir) COMPREPLY=($(compgen -d -- "$cur")); return ;;
    -o|--output) COMPREPLY=($(compgen -f -- "$cur")); return ;;
    --addon) COMPREPLY=($(compgen -f -- "$cur")); return ;;
    --jobs|--max-pixels|--planes|--aspect) return ;;
    esac
    case $command in
    "")
        COMPREPLY=($(compgen -W "$commands --addon --version --help" -- "$cur")) ;;
    identify)
        COMPREPLY=($(compgen -W "-v --verbose -q --quiet --help" -- "$cur"))
        [[ $cur == -* ]] || COMPREPLY=($(compgen -f -- "$cur")) ;;
    convert)
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W "--to -o --output -t --target-directory --output-dir --jobs
                -q --quiet --no-compression --max-pixels
                --png-level --plain --opaque --salvage --animate --max-frames --colors --dither --background --planes --ocs
                --chipset --mode --lace --line-palettes --transparent --aspect --help" -- "$cur"))
        else
            COMPREPLY=($(compgen -f -- "$cur"))
        fi ;;
    export)
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W "--bitplanes --layout --mask --mask-invert --palette --info
                -t --target-directory --max-pixels -q --quiet --colors --planes --ocs
                --transparent --dither --background --help" -- "$cur"))
        else
            COMPREPLY=($(compgen -f -- "$cur"))
        fi ;;
    help)
        COMPREPLY=($(compgen -W "$commands" -- "$cur")) ;;
    esac
}
complete -o filenames -F _tarnwick tarnwick
