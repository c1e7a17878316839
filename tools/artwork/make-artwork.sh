#!/usr/bin/env bash
# Draws the splash window's seven images and the program icon into shell/res/ (or the folder
# given), with ImageMagick and the fonts of Debian's fonts-blankenburg and fonts-dejavu-core.
# The images' sizes are fixed by the window's layout; the troughs are opaque wherever the
# fills and tips are drawn.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here/../../shell/res}
mkdir -p "$out"
out=$(cd "$out" && pwd)
convert=/usr/bin/convert
title_font=/usr/share/fonts/truetype/blankenburg/Blankenburg_UNZ1A.ttf
label_font=/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf
for f in "$title_font" "$label_font"; do
    [ -f "$f" ] || { echo "make-artwork: missing font $f (scripts/deps installs it)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Reproducible files: no time stamps or other text chunks.
# save IN OUT [options...]
save() {
    local in=$1 dst=$2
    shift 2
    "$convert" "$in" -strip "$@" -define png:exclude-chunks=date,time "$dst"
}

# --- logo, 384 x 145: the title in gold over a smouldering glow, a rule with a flame below.
W=384 H=145
"$convert" -size ${W}x${H} xc:none -font "$title_font" -pointsize 82 -fill white \
    -gravity north -annotate +0+14 'Tallowmere' title-mask.png
"$convert" -size ${W}x${H} gradient:'#fff6cf'-'#e0a23c' \
    \( -size ${W}x${H} gradient:'#e0a23c'-'#7a3308' \) -append -crop ${W}x${H}+0+40 +repage \
    gold.png
"$convert" gold.png -alpha set title-mask.png -compose DstIn -composite title.png
# Dark rim around the letters, then an ember glow behind them.
"$convert" title-mask.png -alpha extract -morphology Dilate Disk:3 \
    -background '#1c0b02' -alpha shape rim.png
"$convert" title-mask.png -alpha extract -morphology Dilate Disk:5 -blur 0x7 \
    -background '#ff6a10' -alpha shape -channel A -evaluate multiply 0.85 +channel glow.png
# Highlight on the upper half of each letter.
"$convert" -size ${W}x${H} xc:none -fill 'rgba(255,255,255,0.35)' -draw 'rectangle 0,0 384,52' \
    title-mask.png -compose DstIn -composite shine.png
# A soft dark plate so the title reads on any desktop.
"$convert" -size ${W}x${H} xc:none -fill 'rgba(8,5,3,0.78)' -draw 'ellipse 192,66 186,56 0,360' \
    -blur 0x14 plate.png
# Rule: two gold lines fading outward, a diamond in the middle and a small flame above it.
"$convert" -size 3x150 gradient:'rgba(255,222,140,1)'-'rgba(224,162,60,0)' -rotate 90 rule-l.png
"$convert" rule-l.png -flop rule-r.png
"$convert" -size ${W}x${H} xc:none \
    rule-l.png -geometry +34+121 -composite \
    rule-r.png -geometry +200+121 -composite \
    -fill '#ffd98a' -stroke '#5a2a08' -strokewidth 1 -draw 'polygon 192,114 200,122 192,130 184,122' \
    -fill '#fff3c4' -stroke none -draw 'ellipse 192,122 2,2 0,360' rule.png
"$convert" -size ${W}x${H} xc:none -fill '#ff7a18' \
    -draw 'path "M 192,93 C 186,102 185,108 192,113 C 199,108 198,102 192,93 Z"' \
    -fill '#ffe9a0' -draw 'path "M 192,100 C 189,105 189,109 192,112 C 195,109 195,105 192,100 Z"' \
    flame.png
"$convert" flame.png -alpha extract -morphology Dilate Disk:2 -blur 0x4 \
    -background '#ff8a20' -alpha shape flame-glow.png
"$convert" -size 384x14 xc:none -font "$label_font" -pointsize 9 -kerning 3 \
    -fill '#c9a46a' -gravity center -annotate +0+0 'AUTO  UPDATE' label.png
"$convert" plate.png glow.png -composite rim.png -composite title.png -composite \
    shine.png -compose Screen -composite -compose Over \
    rule.png -composite flame-glow.png -composite flame.png -composite \
    label.png -geometry +0+130 -composite logo.png
save logo.png "PNG32:$out/logo.png" -define png:color-type=6

# --- troughs: a bronze rim around a dark channel. draw_trough NAME W H CX0 CY0 CX1 CY1
# paints the channel (columns CX0..CX1, rows CY0..CY1, inclusive) fully opaque.
draw_trough() {
    local name=$1 w=$2 h=$3 cx0=$4 cy0=$5 cx1=$6 cy1=$7
    local r=$(( h / 2 ))
    # Outer body: a rounded bar shaded like worn bronze, top light, bottom dark.
    "$convert" -size ${w}x${h} gradient:'#d8a85a'-'#4a2a10' body.png
    "$convert" -size ${w}x${h} xc:none -fill white \
        -draw "roundrectangle 0,0 $((w - 1)),$((h - 1)) $r,$r" shape.png
    "$convert" body.png -alpha set shape.png -compose DstIn -composite body-cut.png
    # Inner bevel: a darker line just inside the outline.
    "$convert" -size ${w}x${h} xc:none -fill none -stroke 'rgba(30,14,4,0.9)' -strokewidth 1 \
        -draw "roundrectangle 1,1 $((w - 2)),$((h - 2)) $((r - 1)),$((r - 1))" \
        -stroke 'rgba(255,236,190,0.55)' \
        -draw "line $((r)),1 $((w - r - 1)),1" bevel.png
    # The channel: near black, a faint inner shadow at its top, a hairline of light below it.
    local ch=$(( cy1 - cy0 + 1 ))
    local cr=$(( ch / 2 ))
    "$convert" -size ${w}x${h} xc:none \
        -fill '#6b4318' -draw "roundrectangle $((cx0 - 1)),$((cy0 - 1)) $((cx1 + 1)),$((cy1 + 1)) $((cr + 1)),$((cr + 1))" \
        -fill '#0b0806' -draw "rectangle $cx0,$cy0 $cx1,$cy1" \
        -fill '#17110c' -draw "rectangle $cx0,$((cy0 + ch / 2)) $cx1,$cy1" \
        -fill '#050302' -draw "line $cx0,$cy0 $cx1,$cy0" channel.png
    "$convert" body-cut.png bevel.png -composite channel.png -composite "$name.png"
}
draw_trough overall_frame 360 28 9 6 354 20
draw_trough package_frame 280 15 22 8 252 11
save overall_frame.png "PNG32:$out/overall_frame.png" -define png:color-type=6
save package_frame.png "PNG32:$out/package_frame.png" -define png:color-type=6

# --- fills (RGB, stretched sideways, so shaded from top to bottom only).
"$convert" -size 1x8 xc:black \
    -fill '#ffe7a0' -draw 'point 0,0' -fill '#ffd060' -draw 'point 0,1' \
    -fill '#ffb030' -draw 'point 0,2' -fill '#ff9a1a' -draw 'point 0,3' \
    -fill '#f07f10' -draw 'point 0,4' -fill '#d8640a' -draw 'point 0,5' \
    -fill '#b44c06' -draw 'point 0,6' -fill '#7e3104' -draw 'point 0,7' \
    -scale 305x8! overall_fill.png
save overall_fill.png "PNG24:$out/overall_fill.png" -alpha off -define png:color-type=2
"$convert" -size 1x4 xc:black \
    -fill '#d9f6ff' -draw 'point 0,0' -fill '#6fdcff' -draw 'point 0,1' \
    -fill '#2aa8e0' -draw 'point 0,2' -fill '#14609a' -draw 'point 0,3' \
    -scale 225x4! package_fill.png
save package_fill.png "PNG24:$out/package_fill.png" -alpha off -define png:color-type=2

# --- tips: glows centred where the fill ends (the overall tip's column 21, the package tip's
# right edge).
"$convert" -size 43x15 xc:none \
    -fill 'rgba(255,120,20,0.55)' -draw 'ellipse 21,7 20,7 0,360' \
    -fill 'rgba(255,190,70,0.8)' -draw 'ellipse 21,7 11,5 0,360' \
    -fill 'rgba(255,246,210,1)' -draw 'ellipse 21,7 4,3 0,360' \
    -channel RGBA -blur 0x2 +channel overall_tip.png
save overall_tip.png "PNG32:$out/overall_tip.png" -define png:color-type=6
"$convert" -size 12x4 xc:none \
    -fill 'rgba(110,220,255,0.35)' -draw 'rectangle 0,0 11,3' \
    -fill 'rgba(170,238,255,0.75)' -draw 'rectangle 5,0 11,3' \
    -fill 'rgba(245,253,255,1)' -draw 'rectangle 9,0 11,3' \
    -channel A -fx 'a*(0.25+0.75*i/11)' +channel package_tip.png
save package_tip.png "PNG32:$out/package_tip.png" -define png:color-type=6

# --- icon: a lit tallow candle on a dark bronze-rimmed tile, 48, 32 and 16 pixels.
S=256
"$convert" -size ${S}x${S} xc:none \
    -fill '#6a3c14' -draw 'roundrectangle 4,4 251,251 52,52' \
    -fill '#1a100a' -draw 'roundrectangle 18,18 237,237 40,40' icon-tile.png
"$convert" -size ${S}x${S} xc:none -fill 'rgba(255,140,30,0.9)' \
    -draw 'ellipse 128,86 44,56 0,360' -blur 0x22 icon-glow.png
"$convert" -size ${S}x${S} xc:none \
    -fill '#f3e6c4' -draw 'roundrectangle 94,126 162,226 10,10' \
    -fill '#d2bd8c' -draw 'rectangle 140,130 162,222' \
    -fill '#fff7e2' -draw 'ellipse 128,128 34,9 0,360' \
    -fill '#f3e6c4' -draw 'roundrectangle 102,128 114,170 6,6' \
    -fill '#5a3a20' -draw 'rectangle 126,104 130,124' \
    -fill '#8a5a24' -draw 'roundrectangle 70,218 186,236 8,8' icon-candle.png
"$convert" -size ${S}x${S} xc:none -fill '#ff7a18' \
    -draw 'path "M 128,20 C 100,64 98,92 128,110 C 158,92 156,64 128,20 Z"' \
    -fill '#ffd36a' -draw 'path "M 128,48 C 112,76 112,94 128,104 C 144,94 144,76 128,48 Z"' \
    -fill '#fffbe8' -draw 'ellipse 128,90 7,12 0,360' icon-flame.png
"$convert" icon-tile.png icon-glow.png -composite icon-candle.png -composite \
    icon-flame.png -composite icon-256.png
for s in 48 32 16; do
    "$convert" icon-256.png -filter Lanczos -resize ${s}x${s} -define bmp:format=bmp4 \
        "PNG32:icon-$s.png"
done
"$convert" icon-48.png icon-32.png icon-16.png -strip "$out/autoupdate.ico"

# The layout relies on these: sizes, and troughs opaque where fills and tips go.
check() {
    local file=$1 want=$2 got
    got=$("$convert" "$out/$file" -format '%wx%h %[channels]' info:)
    [ "$got" = "$want" ] || { echo "make-artwork: $file is $got, not $want" >&2; exit 1; }
}
check logo.png '384x145 srgba'
check overall_frame.png '360x28 srgba'
check package_frame.png '280x15 srgba'
check overall_fill.png '305x8 srgb'
check package_fill.png '225x4 srgb'
check overall_tip.png '43x15 srgba'
check package_tip.png '12x4 srgba'
opaque() {
    local file=$1 geometry=$2 min
    min=$("$convert" "$out/$file" -crop "$geometry" +repage -format '%[fx:minima.a]' info:)
    [ "$min" = 1 ] || { echo "make-artwork: $file is not opaque over $geometry" >&2; exit 1; }
}
opaque overall_frame.png 346x15+9+6
opaque package_frame.png 231x4+22+8
echo "make-artwork: images written to $out"
