#!/usr/bin/env bash
# Draws every bitmap image of Domivex from scratch and writes them as PNG files
# into this folder (or into the folder given as the first argument).
#
# Needs ImageMagick 6 (convert), fontconfig (fc-match) and the fonts
# WenQuanYi Zen Hei (Chinese text) and DejaVu Sans (Latin text).
# The output is deterministic: running the script again gives identical bytes.
# images.txt in this folder maps the image ids used by the code to the files.
#
# Drawing model: shapes are described in MVG with coordinates in output pixels,
# (0,0) being the top-left corner of the top-left pixel, so a one-pixel line
# along pixel row 5 is drawn at y = 5.5. Each picture is drawn at 8 times its
# size and area-averaged down, which antialiases curves and keeps whole-pixel
# lines sharp. Small text is drawn afterwards at the final size so that the
# font's own hinting keeps it crisp.
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
OUT=$(cd "${1:-$HERE}" && pwd)
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT

command -v convert >/dev/null || { echo "ImageMagick's convert is missing" >&2; exit 1; }
convert -version | head -1 | grep -q 'ImageMagick 6' ||
    { echo "ImageMagick 6 is needed" >&2; exit 1; }

find_font() { # pattern expected-file-name-part
    local f
    f=$(fc-match -f '%{file}' "$1" 2>/dev/null || true)
    case "$f" in
        *"$2"*) printf '%s' "$f" ;;
        *) echo "font '$1' not found (fc-match gave '$f')" >&2; exit 1 ;;
    esac
}
CJK=$(find_font 'WenQuanYi Zen Hei' wqy-zenhei)
LATIN_BOLD=$(find_font 'DejaVu Sans:bold' DejaVuSans-Bold)

# ---------------------------------------------------------------- colours
KEY='rgb(134,183,225)'      # tab strip background; transparent key of tab_edges.png
PANEL='rgb(225,238,243)'    # panel under the tabs and behind the toolbar buttons
PAGE='rgb(240,240,240)'     # page background
TABLINE='rgb(112,136,158)'  # line under the tabs, also the tab outline
FRAME='rgb(136,171,194)'    # address box frame line
GRID='rgb(49,96,144)'       # list grid line
INK='#2c5a86'               # dark blue-grey outline of the icons
INK_HI='#1c5f9e'            # the same, brighter, for hover images
MID='#7aaede'               # mid blue fill
MID_HI='#5fa6ec'
SOFT='#d6e8f6'              # light blue fill
SOFT_HI='#e3f1fc'
TEXT_DARK='#23486d'         # dark text on light ground

S=8   # supersampling factor

# render W H BACKGROUND OUTFILE [ZOOM] < mvg
# Draws the MVG read from standard input; ZOOM scales the MVG coordinates.
# BACKGROUND is a colour, or the absolute path of an image file of size W x H.
render() {
    local w=$1 h=$2 bg=$3 out=$4 zoom=${5:-1} mvg k
    local -a base
    mvg=$(cat)
    k=$(awk -v s=$S -v z="$zoom" 'BEGIN { printf "%.6f", s * z }')
    if [[ $bg == /* ]]; then
        base=("$bg" -scale $((S * 100))%)
    else
        base=(-size $((w * S))x$((h * S)) "xc:$bg")
    fi
    convert "${base[@]}" -draw "affine $k,0,0,$k,-0.5,-0.5
$mvg" -scale "${w}x${h}!" "$out"
}

# save INPUT NAME [extra convert options...]: writes NAME.png without metadata.
save() {
    local in=$1 name=$2
    shift 2
    local -a alpha=()
    [[ $(convert "$in" "$@" -format '%[opaque]' info:) == [Tt]rue ]] && alpha=(-alpha off)
    convert "$in" "$@" "${alpha[@]}" -depth 8 -strip -define png:exclude-chunks=date,time \
        -define png:compression-level=9 "$OUT/$name.png"
}

# grad ID X1 Y1 X2 Y2 COLOUR1 COLOUR2: an MVG linear gradient definition,
# COLOUR1 at (X1,Y1) and COLOUR2 at (X2,Y2). The gradient repeats beyond its
# ends, so the vector must span the whole shape it fills.
grad() {
    printf "push defs\npush gradient '%s' linear %s,%s %s,%s\n" "$1" "$2" "$3" "$4" "$5"
    printf "stop-color '%s' 0\nstop-color '%s' 1\npop gradient\npop defs\n" "$6" "$7"
}

# vgrad W H OUTFILE COLOUR@ROW...: a vertical gradient image through the given
# colours (#rrggbb or rgb(r,g,b)) at the given pixel rows, flat beyond the ends.
# (MVG gradients of ImageMagick 6 only blend their last two stops.)
vgrad() {
    local w=$1 h=$2 out=$3
    shift 3
    printf '%s\n' "$@" | awk -v w="$w" -v h="$h" '
        BEGIN { n = 0 }
        function hex(s) { return index("0123456789abcdef", tolower(s)) - 1 }
        {
            at = index($0, "@"); c = substr($0, 1, at - 1); row[n] = substr($0, at + 1) + 0
            if (c ~ /^#/) {
                for (k = 0; k < 3; k++) col[n, k] = hex(substr(c, 2 + 2 * k, 1)) * 16 + hex(substr(c, 3 + 2 * k, 1))
            } else {
                gsub(/[^0-9,]/, "", c); split(c, v, ",")
                for (k = 0; k < 3; k++) col[n, k] = v[k + 1] + 0
            }
            n++
        }
        END {
            printf "P3\n%d %d\n255\n", w, h
            for (y = 0; y < h; y++) {
                if (y <= row[0]) { i = 0; t = 0 }
                else if (y >= row[n - 1]) { i = n - 2; t = 1 }
                else { for (i = 0; row[i + 1] < y; i++) ; t = (y - row[i]) / (row[i + 1] - row[i]) }
                line = ""
                for (k = 0; k < 3; k++) line = line " " int(col[i, k] + (col[i + 1, k] - col[i, k]) * t + 0.5)
                for (x = 0; x < w; x++) print line
            }
        }' | convert ppm:- "$out"
}

# ================================================================ toolbar icons
# 31x31 icons on the panel colour. Each icon function takes the outline, mid
# and light colours, so that the hover image is the same drawing, brighter,
# on a soft raised plate.

hover_plate() {
    grad plate 0 0 0 31 '#fbfdff' '#cfe4f5'
    cat <<EOF
push graphic-context
fill url(#plate) stroke '#9cc2e2' stroke-width 1
roundrectangle 0.5,0.5 30.5,30.5 4,4
pop graphic-context
EOF
}

icon_main() { # the work window: a window frame with a house inside
    local o=$1 m=$2 f=$3
    cat <<EOF
push graphic-context
fill white stroke '$o' stroke-width 1
roundrectangle 3.5,4.5 27.5,26.5 1.5,1.5
pop graphic-context
fill '$o' stroke none
rectangle 4,5 27,9
fill white
rectangle 22,6 24,8
rectangle 25,6 27,8
fill '$f'
rectangle 4,23 27,26
push graphic-context
fill '$f' stroke '$o' stroke-width 1.2 stroke-linejoin miter
rectangle 10.1,16.5 20.9,23.4
pop graphic-context
push graphic-context
fill '$m' stroke '$o' stroke-width 1.3 stroke-linejoin round
polygon 7.2,17.6 15.5,10.6 23.8,17.6
pop graphic-context
fill '$o' stroke none
rectangle 14,19 17,23.5
fill '$m'
rectangle 18,18 20,20
EOF
}

icon_news() { # a newspaper with a headline, a picture and text lines
    local o=$1 m=$2 f=$3
    cat <<EOF
push graphic-context
fill '$f' stroke '$o' stroke-width 1
path 'M 7.5 5.5 L 27.5 5.5 L 27.5 24 Q 27.5 26.5 25 26.5 L 6 26.5 Q 3.5 26.5 3.5 24 L 3.5 11.5 L 7.5 11.5 Z'
pop graphic-context
push graphic-context
fill white stroke '$o' stroke-width 1
path 'M 7.5 5.5 L 27.5 5.5 L 27.5 24 Q 27.5 26.5 25 26.5 L 6 26.5 Q 7.5 26.5 7.5 24 Z'
pop graphic-context
fill '$o' stroke none
rectangle 10,8 25,10.5
fill '$m'
rectangle 10,13 17,19
fill '$o'
polygon 10,19 12.5,15.5 14.5,17.5 15.5,16.5 17,19
fill '#8fa9c0'
rectangle 19,13 25,14
rectangle 19,15.5 25,16.5
rectangle 19,18 25,19
rectangle 10,21 25,22
rectangle 10,23.5 22,24.5
EOF
}

icon_cart() { # a shopping cart
    local o=$1 m=$2 f=$3
    cat <<EOF
push graphic-context
fill '$f' stroke '$o' stroke-width 1.3 stroke-linejoin round
polygon 7.5,9 27.5,9 25,19.5 9.9,19.5
pop graphic-context
push graphic-context
fill none stroke '$m' stroke-width 1.2
line 13,10 14,18.8
line 18,10 18,18.8
line 23,10 22,18.8
line 8.6,14.2 26.3,14.2
pop graphic-context
push graphic-context
fill none stroke '$o' stroke-width 2 stroke-linejoin round stroke-linecap round
polyline 2.5,6 6,6 10,22 25,22
pop graphic-context
fill '$o' stroke none
circle 12,25.5 12,27.9
circle 23,25.5 23,27.9
fill white
circle 12,25.5 12,26.3
circle 23,25.5 23,26.3
EOF
}

icon_globe() { # a globe with meridians and parallels
    local o=$1 m=$2 f=$3
    grad sea 6 4 25 27 "$f" "$m"
    cat <<EOF
push graphic-context
fill url(#sea) stroke '$o' stroke-width 1.4
circle 15.5,15.5 15.5,4.2
pop graphic-context
push graphic-context
fill none stroke '$o' stroke-width 1
ellipse 15.5,15.5 4.8,11.3 0,360
line 15.5,4.5 15.5,26.5
line 4.5,15.5 26.5,15.5
line 6.8,9.8 24.2,9.8
line 6.8,21.2 24.2,21.2
pop graphic-context
EOF
}

icon_idea() { # a speech bubble with a pencil
    local o=$1 m=$2 f=$3
    cat <<EOF
push graphic-context
fill white stroke '$o' stroke-width 1.2 stroke-linejoin round
path 'M 7.5 4.5 L 22.5 4.5 Q 26.5 4.5 26.5 8.5 L 26.5 15.5 Q 26.5 19.5 22.5 19.5 L 13 19.5 L 7.5 25 L 8.5 19.5 L 7.5 19.5 Q 3.5 19.5 3.5 15.5 L 3.5 8.5 Q 3.5 4.5 7.5 4.5 Z'
pop graphic-context
fill '$m' stroke none
rectangle 7,8 23,9.5
rectangle 7,11.5 20,13
rectangle 7,15 15,16.5
push graphic-context
translate 22,21
rotate -45
fill '$f' stroke '$o' stroke-width 1.1 stroke-linejoin round
polygon -7,-2 5,-2 5,2 -7,2 -10.5,0
fill '$o' stroke none
polygon -9.2,-0.7 -10.5,0 -9.2,0.7
fill '$m'
rectangle 5,-2 7.5,2
pop graphic-context
EOF
}

toolbar_icon() { # name draw-function
    local name=$1 fn=$2
    "$fn" "$INK" "$MID" "$SOFT" | render 31 31 "$PANEL" "$TMP/$name.miff"
    save "$TMP/$name.miff" "toolbar_${name}_normal"
    { hover_plate; "$fn" "$INK_HI" "$MID_HI" "$SOFT_HI"; } |
        render 31 31 "$PANEL" "$TMP/$name-hover.miff"
    save "$TMP/$name-hover.miff" "toolbar_${name}_hover"
}

toolbar_icon main icon_main
toolbar_icon news icon_news
toolbar_icon cart icon_cart
toolbar_icon globe icon_globe
toolbar_icon idea icon_idea

# ================================================================ address box
# The frame around the address box: its top line lies on row 2 and its bottom
# line on row 28 of these 31-pixel-high pieces; white in between.

render 6 31 "$PANEL" "$TMP/addr_left.miff" <<EOF
fill white stroke '$FRAME' stroke-width 1
roundrectangle 0.5,2.5 20,28.5 3,3
EOF
save "$TMP/addr_left.miff" address_left

go_button() { # arrow-colour [hover]
    local a=$1 hover=${2:-}
    cat <<EOF
push graphic-context
fill white stroke '$FRAME' stroke-width 1
roundrectangle -10,2.5 20.5,28.5 3,3
pop graphic-context
EOF
    if [[ -n $hover ]]; then
        grad go 0 4 0 27 '#f4f9fd' '#d2e6f6'
        cat <<EOF
push graphic-context
fill url(#go) stroke '#a9c8e0' stroke-width 1
roundrectangle 1.5,4.5 18.5,26.5 2.5,2.5
pop graphic-context
EOF
    else
        printf "fill '#d5e3ec' stroke none\nrectangle 1,6 2,25\n"
    fi
    cat <<EOF
push graphic-context
fill none stroke '$a' stroke-width 2 stroke-linecap round
line 5.5,15.5 13,15.5
pop graphic-context
push graphic-context
fill '$a' stroke '$a' stroke-width 0.6 stroke-linejoin round
polygon 11,11.2 15.8,15.5 11,19.8
pop graphic-context
EOF
}
go_button '#5b89b1' | render 21 31 "$PANEL" "$TMP/go.miff"
save "$TMP/go.miff" address_go_normal
go_button "$INK_HI" hover | render 21 31 "$PANEL" "$TMP/go-hover.miff"
save "$TMP/go-hover.miff" address_go_hover

# ================================================================ tab strip
# A whole tab, 186 pixels wide, is drawn per look and then cut into its left
# edge (8 columns), its body (170 columns) and its right edge (8 columns), so
# that edges and body always match. The strip draws the body's left part
# between the two edges. Outside the tab shape every pixel is exactly the key
# colour: the shape is cut with a hard (thresholded) mask, and the outline
# colour, not the key colour, is what fills the cut boundary pixels.

TABW=186
# tab LOOK TOP COLOUR@ROW...: draws $TMP/tab-LOOK.miff; the inside is a
# vertical gradient through the given colours at the given pixel rows.
tab() {
    local look=$1 top=$2
    shift 2
    vgrad $TABW 29 "$TMP/tab-$look-grad.miff" "$@"
    render $TABW 29 black "$TMP/tab-$look-inside.miff" <<EOF
fill white
roundrectangle 2,$((top + 1)) $((TABW - 2)),40 4,4
EOF
    convert -size ${TABW}x29 "xc:$TABLINE" "$TMP/tab-$look-grad.miff" "$TMP/tab-$look-inside.miff" \
        -composite -fill 'rgba(255,255,255,0.5)' -draw "rectangle 6,$((top + 1)) $((TABW - 7)),$((top + 1))" \
        "$TMP/tab-$look-paint.miff"
    render $TABW 29 black "$TMP/tab-$look-mask.miff" <<EOF
fill white
roundrectangle 1,$top $((TABW - 1)),40 5,5
EOF
    convert -size ${TABW}x29 "xc:$KEY" "$TMP/tab-$look-paint.miff" \
        \( "$TMP/tab-$look-mask.miff" -threshold 50% \) -composite "$TMP/tab-$look.miff"
}

tab current 2 '#ffffff@3' '#f5f9fc@10' "$PANEL@19"
tab hover 3 '#f5faff@4' '#d3e7f7@22'
tab plain 3 '#dbe9f5@4' '#b5d1ea@22'

# The current tab opens into the panel below the line on row 23: its body is
# panel-coloured from row 23 down, and its edges end at row 23, where their
# outline meets that line. (The other tabs are covered from row 23 down by the
# strip itself; their edges end at row 23 as well.)
convert "$TMP/tab-current.miff" \
    -fill "$KEY" -draw "rectangle 0,24 $((TABW - 1)),28" \
    -fill "$PANEL" -draw "rectangle 8,23 $((TABW - 9)),28" "$TMP/tab-current.miff"

for look in current hover plain; do
    save "$TMP/tab-$look.miff" "tab_body_$look" -crop 170x29+8+0 +repage
done
convert \
    \( "$TMP/tab-current.miff" -crop 8x29+0+0 +repage \) \
    \( "$TMP/tab-current.miff" -crop 8x29+$((TABW - 8))+0 +repage \) \
    \( "$TMP/tab-plain.miff" -crop 8x29+0+0 +repage \) \
    \( "$TMP/tab-plain.miff" -crop 8x29+$((TABW - 8))+0 +repage \) \
    \( "$TMP/tab-hover.miff" -crop 8x29+0+0 +repage \) \
    \( "$TMP/tab-hover.miff" -crop 8x29+$((TABW - 8))+0 +repage \) \
    +append -fill "$KEY" -draw 'rectangle 0,24 47,28' "$TMP/tab-edges.miff"
save "$TMP/tab-edges.miff" tab_edges

# Page icon, drawn on the tab body where the strip puts it (x + 4, top + 7).
page_icon() { # look outline fold-fill line-colour
    local look=$1 o=$2 f=$3 l=$4
    convert "$TMP/tab-$look.miff" -crop 15x15+8+7 +repage "$TMP/icon-bg-$look.miff"
    render 15 15 "$TMP/icon-bg-$look.miff" "$TMP/icon-$look.miff" <<EOF
push graphic-context
fill white stroke '$o' stroke-width 1 stroke-linejoin round
path 'M 2.5 1.5 L 9 1.5 L 12.5 5 L 12.5 13.5 L 2.5 13.5 Z'
pop graphic-context
push graphic-context
fill '$f' stroke '$o' stroke-width 1 stroke-linejoin round
path 'M 9 1.5 L 9 5 L 12.5 5 Z'
pop graphic-context
fill '$l' stroke none
rectangle 4,6 10,7
rectangle 4,8 11,9
rectangle 4,10 11,11
EOF
    save "$TMP/icon-$look.miff" "tab_page_$look"
}
page_icon current "$INK" "$SOFT" "$MID"
page_icon hover "$INK_HI" "$SOFT_HI" "$MID_HI"
page_icon plain '#4d6f90' '#dde8f1' '#8eaac4'

# Close box of the current tab, at (right - 24, 5), 19 x 18.
convert "$TMP/tab-current.miff" -crop 19x18+$((TABW - 24))+5 +repage "$TMP/close-bg.miff"
render 19 18 "$TMP/close-bg.miff" "$TMP/close.miff" <<EOF
fill none stroke '#6f8aa3' stroke-width 1.6 stroke-linecap round
line 6.5,6 12.5,12
line 12.5,6 6.5,12
EOF
save "$TMP/close.miff" tab_close_normal
{
    grad red 0 1 0 17 '#ec6f66' '#c8372f'
    cat <<EOF
push graphic-context
fill url(#red) stroke '#a8302a' stroke-width 1
circle 9.5,9 9.5,1.8
pop graphic-context
fill none stroke white stroke-width 1.7 stroke-linecap round
line 6.8,6.3 12.2,11.7
line 12.2,6.3 6.8,11.7
EOF
} | render 19 18 "$TMP/close-bg.miff" "$TMP/close-hover.miff"
save "$TMP/close-hover.miff" tab_close_hover

# Strip buttons: copied onto the strip background; only their top 23 rows stay
# visible once the line and the panel are drawn under the tabs.
plate_mvg() { # x0 y0 x1 y1 style(hover|plain)
    local x0=$1 y0=$2 x1=$3 y1=$4
    if [[ $5 == hover ]]; then
        grad plate 0 "$y0" 0 "$y1" '#f6fbff' '#d3e7f7'
        printf "push graphic-context\nfill url(#plate) stroke '%s' stroke-width 1\n" "$TABLINE"
    else
        grad plate 0 "$y0" 0 "$y1" '#b4d3ee' '#9ec5e6'
        printf "push graphic-context\nfill url(#plate) stroke '%s' stroke-width 1\n" '#7b9fc0'
    fi
    printf "roundrectangle %s,%s %s,%s 4,4\npop graphic-context\n" "$x0" "$y0" "$x1" "$y1"
}

newtab() { # style plus-colour
    {
        plate_mvg 2.5 5.5 32.5 40 "$1"
        cat <<EOF
fill '$2' stroke none
rectangle 12.5,12.5 22.5,14.5
rectangle 16.5,8.5 18.5,18.5
EOF
    } | render 35 29 "$KEY" "$TMP/newtab-$1.miff"
    save "$TMP/newtab-$1.miff" "tab_new_$1"
}
newtab hover "$INK_HI"
newtab plain "$INK"

toolsmenu() { # style
    {
        if [[ $1 == hover ]]; then plate_mvg 2.5 2.5 57.5 21.5 hover; fi
        cat <<EOF
fill '$TEXT_DARK' stroke none
polygon 41,10 48,10 44.5,14
EOF
    } | render 60 29 "$KEY" "$TMP/tools-$1.miff"
    convert "$TMP/tools-$1.miff" -font "$CJK" -pointsize 12 -fill "$TEXT_DARK" \
        -annotate +12+17 '工具' "$TMP/tools-$1.miff"
    save "$TMP/tools-$1.miff" "tab_tools_$1"
}
toolsmenu hover
toolsmenu plain

tablist() { # style
    {
        if [[ $1 == hover ]]; then plate_mvg 1.5 2.5 23.5 21.5 hover; fi
        cat <<EOF
fill '$TEXT_DARK' stroke none
rectangle 6,7 16,8.5
rectangle 6,11 16,12.5
rectangle 6,15 12,16.5
polygon 13.5,15 19.5,15 16.5,18.5
EOF
    } | render 25 25 "$KEY" "$TMP/tablist-$1.miff"
    save "$TMP/tablist-$1.miff" "tab_list_$1"
}
tablist hover
tablist plain

# ================================================================ text-button bands
# 300 x 22, copied half from the left end and half from the right end, so both
# ends are finished and the middle is uniform from left to right.

band() { # name border COLOUR@ROW...
    local name=$1 border=$2
    shift 2
    vgrad 300 22 "$TMP/band-$name-grad.miff" "$@"
    render 300 22 black "$TMP/band-$name-inside.miff" <<EOF
fill white
roundrectangle 1,1 299,21 2.5,2.5
EOF
    render 300 22 black "$TMP/band-$name-outside.miff" <<EOF
fill white
roundrectangle 0,0 300,22 3.5,3.5
EOF
    convert -size 300x22 "xc:$border" "$TMP/band-$name-grad.miff" "$TMP/band-$name-inside.miff" \
        -composite "$TMP/band-$name-paint.miff"
    convert -size 300x22 "xc:$PAGE" "$TMP/band-$name-paint.miff" "$TMP/band-$name-outside.miff" \
        -composite "$TMP/band-$name.miff"
    save "$TMP/band-$name.miff" "button_band_$name"
}
band normal '#8eaec6' '#ffffff@1' '#f4f8fb@10' '#e7f0f6@11' '#dbe8f2@20'
band highlight '#5b93c4' '#ffffff@1' '#ebf5fd@10' '#d8eaf9@11' '#c5dff5@20'
band disabled '#c9d0d5' '#fbfbfb@1' '#f5f5f6@10' '#efeff0@11' '#e9eaeb@20'

# ================================================================ plan list
tick_box() { # name with-tick(yes|no)
    vgrad 13 13 "$TMP/tick-$1-grad.miff" '#ffffff@1' '#e1ecf6@11'
    {
        cat <<EOF
fill none stroke '$GRID' stroke-width 1
rectangle 0.5,0.5 12.5,12.5
EOF
        if [[ $2 == yes ]]; then
            cat <<EOF
fill none stroke '#1b4c7e' stroke-width 1.9 stroke-linecap round stroke-linejoin round
polyline 3.3,6.6 5.6,9 9.8,3.8
EOF
        fi
    } | render 13 13 "$TMP/tick-$1-grad.miff" "$TMP/tick-$1.miff"
    save "$TMP/tick-$1.miff" "tick_$1"
}
tick_box on yes
tick_box off no

house_mvg() { # the small house used by the gallery list and the plan banner (16 x 16)
    cat <<EOF
push graphic-context
fill white stroke '$INK' stroke-width 1 stroke-linejoin miter
rectangle 3.5,7.5 12.5,14.5
pop graphic-context
push graphic-context
fill '$MID' stroke '$INK' stroke-width 1.1 stroke-linejoin round
polygon 1,8.6 8,2.2 15,8.6
pop graphic-context
fill '$INK' stroke none
rectangle 10.5,3 12.5,5.5
rectangle 6.5,10 9.5,15
EOF
}

# Banner at the top of the plan list: a house, the product's heading and a
# thin accent line that fades into the page colour.
house_mvg | render 16 16 "$PAGE" "$TMP/banner-house.miff"
vgrad 1 500 "$TMP/banner-line.miff" "$MID@0" "$PAGE@499"
w1=$(convert -font "$LATIN_BOLD" -pointsize 15 label:Domivex -format '%w' info:)
x2=$((30 + w1 + 8))
w2=$(convert -font "$CJK" -pointsize 16 label:'装修预算' -format '%w' info:)
x3=$((x2 + w2 + 4))
w3=$(convert -font "$CJK" -pointsize 16 label:'·' -format '%w' info:)
x4=$((x3 + w3 + 4))
convert -size 500x28 "xc:$PAGE" \
    "$TMP/banner-house.miff" -geometry +8+5 -composite \
    \( "$TMP/banner-line.miff" -rotate -90 \) -geometry +0+26 -composite \
    -fill "$TEXT_DARK" -font "$LATIN_BOLD" -pointsize 15 -annotate +30+19 'Domivex' \
    -font "$CJK" -pointsize 16 -annotate +$x2+19 '装修预算' \
    -fill "$MID" -annotate +$x3+19 '·' \
    -fill '#3f77ab' -annotate +$x4+19 '我的方案' \
    "$TMP/banner.miff"
save "$TMP/banner.miff" plan_banner

# ================================================================ gallery
house_mvg | render 16 16 none "$TMP/house.miff"
save "$TMP/house.miff" gallery_house

GREEN='#2e8b3c'
render 100 22 white "$TMP/search.miff" <<EOF
fill none stroke '$GREEN' stroke-width 1.8
circle 9,9.5 9,14.2
stroke-width 2.8 stroke-linecap round
line 12.6,13.1 16,16.5
EOF
convert -background none -fill "$GREEN" -font "$CJK" -pointsize 15 label:'搜索效果图' -trim +repage \
    "$TMP/search-text.miff"
th=$(convert "$TMP/search-text.miff" -format '%h' info:)
convert "$TMP/search.miff" "$TMP/search-text.miff" -geometry +21+$(((22 - th) / 2)) -composite \
    "$TMP/search.miff"
save "$TMP/search.miff" gallery_search

# ================================================================ launcher splash
# 400 x 300. The bottom 44 rows stay a calm panel: the launcher writes its
# status line (from y = 264) and its progress bar (from y = 283) there.

house_plan_mvg() { # the house drawn as a white blueprint, placed at the right
    cat <<EOF
push graphic-context
fill none stroke white stroke-opacity 0.09 stroke-width 1
EOF
    local i
    for ((i = 8; i < 256; i += 16)); do printf 'line 0,%s 400,%s\n' "$i.5" "$i.5"; done
    for ((i = 8; i < 400; i += 16)); do printf 'line %s,0 %s,256\n' "$i.5" "$i.5"; done
    cat <<EOF
pop graphic-context
push graphic-context
fill white fill-opacity 0.10 stroke white stroke-width 2.5 stroke-linejoin round
rectangle 244,128 352,206
pop graphic-context
push graphic-context
fill none stroke white stroke-width 2.5 stroke-linejoin round stroke-linecap round
polyline 324,92 324,78 340,78 340,106
polyline 228,140 298,78 368,140
rectangle 286,164 310,206
rectangle 256,146 278,168
rectangle 318,146 340,168
line 267,146 267,168
line 256,157 278,157
line 329,146 329,168
line 318,157 340,157
pop graphic-context
push graphic-context
fill none stroke white stroke-opacity 0.6 stroke-width 1.5
line 214,206.5 382,206.5
pop graphic-context
push graphic-context
fill none stroke '$KEY' stroke-width 1.2
line 244,221.5 352,221.5
line 244.5,215 244.5,228
line 351.5,215 351.5,228
line 372.5,128 372.5,206
line 366,128.5 379,128.5
line 366,205.5 379,205.5
pop graphic-context
fill '$KEY' stroke none
polygon 245,221.5 251,219 251,224
polygon 351,221.5 345,219 345,224
polygon 372.5,129 370,135 375,135
polygon 372.5,205 370,199 375,199
EOF
}
vgrad 400 256 "$TMP/splash-sky.miff" '#2b5782@0' '#4c82b4@255'
convert "$TMP/splash-sky.miff" -size 400x44 "xc:$PANEL" -append \
    -fill "$TABLINE" -draw 'rectangle 0,256 399,256' \
    -fill "$KEY" -draw 'rectangle 0,255 399,255' "$TMP/splash-base.miff"
house_plan_mvg | render 400 300 "$TMP/splash-base.miff" "$TMP/splash.miff"
convert "$TMP/splash.miff" \
    -fill white -font "$LATIN_BOLD" -pointsize 40 -annotate +26+112 'Domivex' \
    -fill "$KEY" -draw 'rectangle 29,126 118,128' \
    -fill '#e2eff9' -font "$CJK" -pointsize 20 -annotate +29+160 '装修预算 轻松掌握' \
    -fill '#a9cbe9' -pointsize 12 -annotate +30+188 '方案预算 · 预算报表 · 装修效果图' \
    "$TMP/splash.miff"
save "$TMP/splash.miff" splash

# ================================================================ application icon
# Drawn on a 256-unit grid; the 48-pixel copy is the same drawing at a smaller
# zoom, so both stay sharp.
app_icon_mvg() {
    grad tile 0 12 0 244 '#5b92c5' '#2a5682'
    grad coin 0 148 0 236 '#a9d0f0' '#6fa6d8'
    cat <<EOF
push graphic-context
fill url(#tile) stroke '#24496f' stroke-width 3
roundrectangle 13.5,13.5 242.5,242.5 46,46
pop graphic-context
push graphic-context
fill none stroke white stroke-opacity 0.22 stroke-width 3
roundrectangle 20,20 236,236 40,40
pop graphic-context
push graphic-context
fill white stroke white stroke-width 12 stroke-linejoin round
polygon 48,122 128,52 208,122
rectangle 158,62 180,96
pop graphic-context
fill white stroke none
rectangle 72,112 184,204
fill '#3b6f9f'
rectangle 108,146 140,204
push graphic-context
fill url(#coin) stroke white stroke-width 9
circle 188,190 188,146
pop graphic-context
push graphic-context
fill none stroke '#1f4a75' stroke-width 9 stroke-linecap round stroke-linejoin round
polyline 169,166 188,188 207,166
line 188,188 188,216
line 172,192 204,192
line 172,206 204,206
pop graphic-context
EOF
}
app_icon_mvg | render 256 256 none "$TMP/icon256.miff"
save "$TMP/icon256.miff" app_icon_256
app_icon_mvg | render 48 48 none "$TMP/icon48.miff" 0.1875
save "$TMP/icon48.miff" app_icon_48
