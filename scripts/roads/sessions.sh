# The roads of the stand-in game's scripted sessions: each runs the game
# once with its session ("-menus", "-ctf", ...) and checks every line the
# session printed about what the game's menus, objects and lists hold, in
# order. Sourced by scripts/roads.sh.

# session_run <tag> <log level> <argument>...: the game with that session;
# the exit code must be the game's own 0.
session_run() {
  local tag=$1 level=$2
  shift 2
  road_game "$tag" "$level" "-$tag" -frames=20 "$@"
  check "the game's exit code" 0 "$road_code"
}

road_menus() {
  session_run menus 2
  check "the mech-selection menu with and without a server's restriction" "$(cat <<'EOF'
The server restricts mechs (mask 0x20000008: mech 3 and every mech of class 1).
  garage bays locked: 3, 10-19
  mech list rows disabled: 3, 10-19 (row 3 shows "LOCKED ON SERVER", icon opacity 25)
  mech list selection: Mech 0
  the player picks Mech 12: refused, the selection stays
  the player picks Mech 4: the game selects it
  moving down the list onto Mech 3 lands on Mech 4
The server lifts the restriction.
  garage bays locked: none
  mech list rows disabled: none (row 3 shows "Mech 3", icon opacity 100)
  mech list selection: Mech 4
  the player picks Mech 12: the game selects it
EOF
)" "$(session menus)"
}

road_ctf() {
  session_run ctf 2
  check "the versus menu and a capture-the-flag match" "$(cat <<'EOF'
The player opens the versus menu.
  versus game types: VantorAny, VantorTDM, VantorMA, VantorSG, VantorDM, VantorCTF
  matchmaking panel: gametype_6 at x 1580 beside gametype_5 at x 1272, showing "CAPTURE THE FLAG"
The map table of the team controller lists: VS-Facility (tdm, dm, ctf), VS-Outpost (tdm, dm, ma, ctf), VS-Ridgeline (sg, tdm, ctf), CO-Refinery (coop), EX-Canyon (explore)
A capture-the-flag match begins; the player is on team PROSK.
  visor captions: "TEAM CAPTURES", "ENEMY CAPTURES", "TIE BREAKER"
Both flags and their bases are placed, the flags at home.
  flag bases on the visor: R_CTF_FlagBase_0 on team 0, R_CTF_FlagBase_1 on team 1
  objective indicators: none
A team-mate grabs the enemy flag, and the HUD shows alert 36.
  voice chatter played: 30
  objective indicators: R_CTF_Flag_1 "ESCORT CAPTURE" (friend, carried by friend)
  status line: WE HAVE THEIR FLAG!
The player carries the enemy flag.
  objective indicators: none
  status line: <font color='#FFE600'>YOU</font> HAVE THE FLAG
  voice chatter played: none
The player captures the flag; the match ends 3 : 1.
  end banner: "ALL FLAGS CAPTURED!", 3 : 1
EOF
)" "$(session ctf)"
}

road_coop() {
  session_run coop 2
  check "bots, server browser, join guide, a matinee's end and the reward rows" "$(cat <<'EOF'
A co-op map whose bots are Raiders loads; a bot spawns with template Raider_0.
A co-op map whose bots are Wardens loads; a bot spawns with template Warden_2.
Server browser: Open Co-op (3 of 4, running): can be joined
Server browser: Full Co-op (4 of 4, running): locked
Server browser: Versus (2 of 8, running): locked
Deploy page button 1: "PLAY AGAINST HUMANS"
Deploy page button 2: "PLAY AGAINST BOTS"
Server browser button framed: yes
Education card "QUICK GUIDE: STARTING & JOINING GAMES":
  PLAY AGAINST HUMANS
  PLAY AGAINST BOTS
  QUEUE & SERVERLIST IS PER REGION
A joining client's bunker matinee ends: the barricade is hidden.
Post-match reward row for legs (item type 14, index 2): displayName "Strider Legs Mk2", iconPath "UI_Parts.Icons.StriderLegs_2", loreText "Built for the long haul 2", description "Legs of a class-C mech 2", category "LEGS", categoryIconPath "UI_Menus.Icons.Legs", actionIconPath "UI_Menus.Icons.Equip"
Post-match reward row for a weapon (item type 20): as the game made it
EOF
)" "$(session coop)"
}

# A mod beside the sample whose StartMatch handler compares two long texts
# for order, a few instructions that each read megabytes: the game's thread
# must not be held by it, and the sample mod must act as without it.
lua_comparing_mod() {
  cat >"$(game_bin "$1")/tarnivelle/mods/compare.lua" <<'EOF'
modinfo = { name = "Long comparisons", version = "1", author = "road" }
local a, b = ("x"):rep(4 << 20), ("x"):rep(4 << 20)
vntr.hook.post("VantorGame.R_TeamDeathmatch.StartMatch", "compare", function()
  for i = 1, 50 do local less = a < b end
  print("the comparisons ended")
end)
EOF
}

# A mod whose table holds 2^17 integer keys c + j * (2^18 - 1), which a
# remainder placed in distinct slots of a table of 2^17 and all in one slot
# of 2^18; its StartMatch handler adds one key more, which grows the table.
# Placed by the state's own key, they share no slot and the handler ends at
# once; a chain that remained would be charged and the call stopped with a
# line. Either way the game's thread is not held for long.
lua_chained_mod() {
  cat >"$(game_bin "$1")/tarnivelle/mods/chained.lua" <<'EOF'
modinfo = { name = "Chained keys", version = "1", author = "road" }
local t = {}
for j = 0, (1 << 17) - 1 do t[(1 << 40) + j * 262143] = true end
vntr.hook.post("VantorGame.R_TeamDeathmatch.StartMatch", "chained", function()
  print("adding a key")
  t[(1 << 40) + (1 << 17) * 262143] = true
  print("added a key")
end)
EOF
}

# A mod that adds a bot as it loads, before the engine has made its
# objects or the game: the action fails, and the sample mod's bot still
# joins the match later.
lua_early_mod() {
  cat >"$(game_bin "$1")/tarnivelle/mods/early.lua" <<'EOF'
modinfo = { name = "Early bot", version = "1", author = "road" }
vntr.server.GameAddbot()
EOF
}

lua_hostile_mods() {
  lua_comparing_mod "$1" && lua_chained_mod "$1" && lua_early_mod "$1"
}

# log_ms <log line>: its time of day in milliseconds.
log_ms() {
  local h m s ms
  IFS=: read -r h m s ms <<<"$(echo "$1" | sed -E 's/^[^ ]+ ([0-9]{2}:[0-9]{2}:[0-9]{2}:[0-9]{3}).*/\1/')"
  echo $(((10#$h * 3600 + 10#$m * 60 + 10#$s) * 1000 + 10#$ms))
}

road_lua() {
  road_mods="$TARNIVELLE_ROOT/dist/tarnivelle/mods"
  road_prepare=lua_hostile_mods session_run luagame 2
  check "the sample mod and the hostile mods are loaded" "Mods folder '$(winepath -w "$(game_bin "$road_work/game")/tarnivelle/mods" 2>/dev/null)': 4 of 4 mods loaded" \
    "$(log_messages 'Mods folder')"
  check_match "the comparing mod's handler is stopped by its budget" \
    "DispatchCallback: LUA ERROR: Callback 'compare' for event 'VantorGame\.R_TeamDeathmatch\.StartMatch' in module '[^']*compare\.lua[^']*': instruction limit exceeded \(in a comparison of texts\)" \
    "$(log_messages "Callback 'compare'")"
  # The chained mod's handler ends within a call's allowance (the time
  # between its two lines), or is stopped with a line.
  local allowance adding added stopped took
  allowance=$(log_messages 'Script host: a call may use' | sed -nE 's/.*may use ([0-9]+) ms.*/\1/p')
  adding=$(grep -F 'chained.lua:5: adding a key' "$road_log")
  added=$(grep -F 'chained.lua:7: added a key' "$road_log")
  stopped=$(log_messages "Callback 'chained'.*instruction limit exceeded")
  if [ -n "$stopped" ]; then
    check "the chained mod's handler is stopped with one line" 1 "$(echo "$stopped" | wc -l)"
  elif [ -n "$adding" ] && [ -n "$added" ] && [ -n "$allowance" ]; then
    took=$((($(log_ms "$added") - $(log_ms "$adding") + 86400000) % 86400000))
    check "the chained mod's key is added within a call's allowance ($allowance ms)" yes \
      "$([ "$took" -le "$allowance" ] && echo yes || echo "no: it took $took ms")"
  else
    fail "the chained mod's handler neither ended nor was stopped (allowance: '$allowance')"
  fi
  check "the mod's own lines" "$(cat <<'EOF'
LUA (print): sample_server.lua:28: the match started; Ann's identifier is 4a0e1f00-11d2-c0de-8000-beef00000001 
LUA (print): sample_server.lua:35: Ann's score is now 10.0 
EOF
)" "$(log_messages 'LUA \(print\)' | grep -v 'a bot joined\|chained\.lua')"
  check_match "the mod saw its bot join" "LUA \(print\): sample_server\.lua:43: a bot joined: [0-9a-f-]{36} " \
    "$(log_messages 'a bot joined')"
  # The spawned bot's number depends on how many objects the world holds.
  check "the match before and after the sample mod acted" "$(cat <<'EOF'
Two pilots are in the match:
  gravity: 0
  player Ann: score 0
  player Bea: score 0
The match starts (Function VantorGame.R_TeamDeathmatch.StartMatch).
After the match started:
  gravity: -260
  player Ann: score 10
  player Bea: score 0
  player Sparky: score 0 (a bot)
  broadcast System: Low gravity match: jump!
  level streamed in: VS-Arena_Lights
  spawned R_BotController TheWorld.PersistentLevel.R_BotController_<n>
EOF
)" \
    "$(session luagame | sed 's/R_BotController_[0-9]*$/R_BotController_<n>/')"
}

# The login's proof is fixed by the game folder's packages and the
# challenge, so the response sent is known byte for byte. Start-up says what
# it fingerprinted and how long that took (the time varies, so it is masked).
road_fingerprint() {
  local fingerprinted="ContentCheck [INFO]: Fingerprinted 6 packages (6037509 bytes) in <seconds> s."
  account() { log_messages 'ContentCheck' | sed -E 's/ in [0-9]+\.[0-9]+ s\.$/ in <seconds> s./'; }
  road_game extended 1 -frames=5 -login=203.0.113.5
  check "the game's exit code" 0 "$road_code"
  check "a challenge of the extended form: the login carries the proof" "$(cat <<'EOF'
login: travel to 203.0.113.5 went
login: sent VS-Arena?Name=Pilot?Team=1?CID=4-910691b49e7c462a0241b4afe499f3ddfe820c9d2ab1dc37aa308097c26a7c0a
EOF
)" "$(tr -d '\r' <"$road_out" | grep '^login:')"
  check "the content check's account" "$fingerprinted
ContentCheck [OKAY]: Sent response." "$(account)"
  road_game engine-form 1 -frames=5 -login=203.0.113.5 -challenge=5eC0FD5a
  check "the game's exit code" 0 "$road_code"
  check "a challenge of the engine's own form: the connection closes" "$(cat <<'EOF'
login: travel to 203.0.113.5 went
login: connection closed, nothing sent
EOF
)" "$(tr -d '\r' <"$road_out" | grep '^login:')"
  check "the content check's account" "$fingerprinted
ContentCheck [FAIL]: Rejected response: Server has no supported package integrity challenge. Update both DLLs." \
    "$(account)"
}

road_shop() {
  session_run shop 2
  check "buy buttons, the tall container's button, buy all, the label, unlock levels, cockpits" "$(cat <<'EOF'
The player opens the shop's purchase panel:
buyDropdown, an offer of 500 HC and 300 MC: HC button shown, MC button shown, or-sign shown, HC background shown, MC background shown, credits button shown with its background shown
counterDropdown, an offer of 800 HC and 0 MC: HC button shown, MC button hidden, or-sign hidden, MC decorations hidden/hidden/hidden
holoDropdown, an offer of 0 HC and 40 MC: HC button hidden, MC button shown, or-sign hidden, MC decorations shown/shown/shown
HC buy button in a container 686 high: at y 372 (was 500), its background at y 352 (was 480)
HC buy button in a container 685 high: at y 500 (was 500), its background at y 480 (was 480)
A purchase of an offer list sent without "buy all" reaches the game with it set
The mech menu's label, which held "FREE", reads "" when the menu sets its strings
The pilot level tech unlock 7 requires (the game says 12): 0
A 1920 x 1080 screen: field of view of the cockpit unchanged, of the first-person mech unchanged, of the cockpit preview unchanged
A 2560 x 1280 screen: field of view of the cockpit 85, of the first-person mech 85, of the cockpit preview unchanged
A 3440 x 1440 screen: field of view of the cockpit 85, of the first-person mech 85, of the cockpit preview 85
EOF
)" "$(session shop)"
}

road_qol() {
  session_run qol 2
  local tag
  tag=$(session qol | sed -n 's/^The menus. version text: "1\.2   -   \(.*\)"$/\1/p')
  check_match "the version text ends in the build tag (branch@revision)" '[^@ ]+@[0-9a-f]{7}' "$tag"
  check "party messages, the party's server browser, the in-game menu, camo 79, texts, balance" "$(cat <<'EOF'
A party message "push left" from an opponent in the party, during the match shows "[NON-TEAM PARTY MSG]"
A party message "push left" from a team-mate, during the match shows "push left"
A party message "push left" from an opponent in the party, in the lobby shows "push left"
The deploy panel opened by the party's leader: server browser enabled, tool tip ""
The deploy panel opened by the party's member: server browser disabled, tool tip "Not available in a party"
The in-game menu after the game updates its authorised mode: bAuthorizedAccount true
The menu makes camo pattern 78 with the legacy texture Legacy79
The menu makes camo pattern 79 with the legacy texture Taxi
The menus' version text: "1.2   -   <tag>"
The icon of achievement icon "TarnivelleContent.Achievements.FirstBlood": "TarnivelleContent.Achievements.FirstBlood"
The icon of achievement icon "FirstBlood": "img://UI_Achievements.Icons.FirstBlood"
A sniper whose first value is 2 sets its class defaults: 2.0999999 (0x40066666; the game's own 1.75)
The sharpshooter's class defaults, once the online subsystem started: 88 (the game's own 60)
EOF
)" "$(session qol | sed 's/^\(The menus. version text: "1\.2   -   \).*"$/\1<tag>"/')"
}

road_content() {
  session_run content 2
  check "what the shipped and built-in content added to the game" "$(cat <<'EOF'
Camo presets, added entry 0: "Hexfield", lore "Plates cut to a honeycomb that breaks up a mech's outline against rock and rubble.", description "A tight hexagonal grid in two tones."
Camo presets, added entry 1: "Driftlines", lore "Long diagonal streaks, painted by pilots who spent a season on the salt flats.", description "Diagonal bands of pale sand and rust."
The engine's item-index check: item type 1, index 91: valid
The engine's item-index check: item type 1, index 92: valid
The engine's item-index check: item type 1, index 90: valid
The engine's item-index check: item type 2, index 91: not valid
The camo menu's item 0 (UI_Data.Pattern): displayName Hexfield, iconPath TarnivelleContent.Camo.Hexfield_Icon, pyxtarName Camo91, index 91, invType 1, supportedMechClasses A,B,C, storeOrder 4, bonusXpMultiplier 1.5, globalType true
Camo pattern 91's material: BaseMechMultiplyColor = (0.32 0.34 0.3 1)
Camo pattern 91's material: Camo_MultiplyColor = (0.62 0.64 0.56 1)
Camo pattern 91's material: Camo_MultiplyColorDark = (0.12 0.13 0.12 1)
Camo pattern 91's material: Camo_Desaturation = 1
Camo pattern 91's material: Camo_Pattern_Scale = 1.25
Camo pattern 91's material: Camo_Pattern = TarnivelleContent.Camo.Hexfield
Camo pattern 91's material: Camo_Pattern_Rotate = 0
Camo pattern 91's material: Camo_Mask_value = 1
Camo pattern 91's material: Rimlight_Intensity = 0.35
Camo pattern 91's material: Spec_Intensity = 0.6
Camo pattern 91's material: SpecPower = 18
Camo pattern 91's material: Decal_Value = 0
Taunt list entry 16: "DUMMY", icon UI_Emblems.Images.icons_emblems_defaultPilot
Taunt list entry 17: "Beacon", icon TarnivelleContent.Taunts.Beacon_Icon
Taunt list entry 18: "Ripple", icon TarnivelleContent.Taunts.Ripple_Icon
A taunt of type 17 shows TarnivelleContent.Taunts.Beacon
A taunt of type 18 shows TarnivelleContent.Taunts.Ripple
Pilot emblem 3: "Lantern", locked "Finish ten matches to earn this emblem.", unlocked "A light carried through every match.", image TarnivelleContent.Emblems.Lantern
Pilot emblem 4: "Compass", locked "Play on every map to earn this emblem.", unlocked "Every map walked at least once.", image TarnivelleContent.Emblems.Compass
Mech class B has 33 skins
Skin 32, part 0: "VUSK FIELD REPAIR UPPER", icon Tarnivelle.EliteSkins.Vusk.Machine.Texture.icon_upper, mesh MechB.Skin10.Part0, material MaterialInstanceConstant VantorGame.Default__R_MechInfo_B.MaterialInstanceConstant_0 with Diffuse Tarnivelle.EliteSkins.Vusk.Machine.Texture.Vusk_Torso_DM, Normal Tarnivelle.EliteSkins.Vusk.Machine.Texture.Vusk_Torso_NM, Spec_Camo_Decal Tarnivelle.EliteSkins.Vusk.Machine.Texture.Vusk_Torso_SCD
Skin 32, part 1: "VUSK FIELD REPAIR MID", icon Tarnivelle.EliteSkins.Vusk.Machine.Texture.icon_mid, mesh MechB.Skin10.Part1, material MaterialInstanceConstant VantorGame.Default__R_MechInfo_B.MaterialInstanceConstant_1 with Diffuse Tarnivelle.EliteSkins.Vusk.Machine.Texture.Vusk_UpperLeg_DM, Normal Tarnivelle.EliteSkins.Vusk.Machine.Texture.Vusk_UpperLeg_NM, Spec_Camo_Decal Tarnivelle.EliteSkins.Vusk.Machine.Texture.Vusk_Torso_SCD
Skin 32, part 2: "VUSK FIELD REPAIR LOWER", icon Tarnivelle.EliteSkins.Vusk.Machine.Texture.icon_lower, mesh MechB.Skin10.Part2, material MaterialInstanceConstant VantorGame.Default__R_MechInfo_B.MaterialInstanceConstant_2 with Diffuse Tarnivelle.EliteSkins.Vusk.Machine.Texture.Vusk_LowerLeg_DM, Normal Tarnivelle.EliteSkins.Vusk.Machine.Texture.Vusk_LowerLeg_NM, Spec_Camo_Decal Tarnivelle.EliteSkins.Vusk.Machine.Texture.Vusk_Torso_SCD
The script packages the engine loads: Core, Engine, VantorGame, TarnivelleContent, VantorBotsTDM_SF
EOF
)" "$(session content)"
}

# content_files_as_written_wrong <game folder>: a taunt file giving one type
# number to two taunts, and a camo file padded past 4 MiB.
content_files_as_written_wrong() {
  local data
  data="$(game_bin "$1")/tarnivelle/game_data"
  cat >"$data/holo_taunts.json" <<'JSON'
{"holo_taunts": [
  {"name": "Beacon", "iconPath": "TarnivelleContent.Taunts.Beacon_Icon", "particleSystemPath": "TarnivelleContent.Taunts.Beacon", "index": 17},
  {"name": "Ripple", "iconPath": "TarnivelleContent.Taunts.Ripple_Icon", "particleSystemPath": "TarnivelleContent.Taunts.Ripple", "index": 17}
]}
JSON
  local camo="$data/camo_patterns.json" size
  size=$(stat -c %s "$camo")
  head -c $((4 * 1024 * 1024 + 1 - size)) /dev/zero | tr '\0' ' ' >>"$camo"
}

# content_files_by_the_thousand <game folder>: a camo file of 2,000 patterns
# above the material's byte and a taunt file repeating one type number 2,000
# times, as a generated file might be.
content_files_by_the_thousand() {
  local data
  data="$(game_bin "$1")/tarnivelle/game_data"
  awk 'BEGIN {
    printf "{\"patterns\": ["
    for (i = 0; i < 2000; i++) {
      printf "%s{\"name\": \"Gen%d\", \"lore_text\": \"\", \"description\": \"\", \"iconId\": \"Gen.Icon%d\", ", (i ? "," : ""), i, i
      printf "\"textureId\": \"Gen.Texture%d\", \"index\": %d, \"camo_mask\": 1, \"rim_light\": 0, \"spec_intensity\": 0, ", i, 256 + i
      printf "\"spec_power\": 1, \"scale\": 1, \"rotation\": 0, \"color_base\": [1, 1, 1, 1], \"color_bright\": [1, 1, 1, 1], \"color_dark\": [1, 1, 1, 1]}"
    }
    print "]}"
  }' >"$data/camo_patterns.json"
  awk 'BEGIN {
    printf "{\"holo_taunts\": ["
    for (i = 0; i < 2001; i++) {
      printf "%s{\"name\": \"Taunt%d\", \"iconPath\": \"Gen.TauntIcon\", \"particleSystemPath\": \"Gen.Taunt\", \"index\": 17}", (i ? "," : ""), i
    }
    print "]}"
  }' >"$data/holo_taunts.json"
}

# content_files_padded <game folder>: each of the three files holds its
# first record only, padded to 4 MiB with a value no record uses: a list of
# empty lists 500 levels deep.
content_files_padded() {
  python3 - "$(game_bin "$1")/tarnivelle/game_data" <<'PY'
import json, os, sys
deep = "[" * 500 + "]" * 500
for name, key in (("camo_patterns.json", "patterns"), ("holo_taunts.json", "holo_taunts"), ("pilot_emblems.json", "emblems")):
    path = os.path.join(sys.argv[1], name)
    with open(path) as f:
        record = json.dumps(json.load(f)[key][0])
    head, tail = '{"%s": [%s, "pad": [' % (key, record[:-1]), "]}]}"
    count = (4 * 1024 * 1024 - len(head) - len(tail) + 1) // (len(deep) + 1)
    with open(path, "w") as f:
        f.write(head + ",".join([deep] * count) + tail)
PY
}

# content_files_missing_assets <game folder>: 10,000 emblems and 10,000 camo
# patterns, and a holo taunt of every type number, none of whose textures
# the game holds.
content_files_missing_assets() {
  python3 - "$(game_bin "$1")/tarnivelle/game_data" <<'PY'
import json, os, sys
def write(name, key, records):
    with open(os.path.join(sys.argv[1], name), "w") as f:
        json.dump({key: records}, f)
write("pilot_emblems.json", "emblems", [
    {"name": "Gone%d" % i, "tooltext_locked": "", "tooltext_unlocked": "", "imageId": "Gone.Emblem%d" % i}
    for i in range(10000)])
write("camo_patterns.json", "patterns", [
    {"name": "Gone%d" % i, "lore_text": "", "description": "", "iconId": "Gone.CamoIcon%d" % i,
     "textureId": "Gone.Camo%d" % i, "index": 91 + i, "camo_mask": 1, "rim_light": 0, "spec_intensity": 0,
     "spec_power": 1, "scale": 1, "rotation": 0, "color_base": [1, 1, 1, 1], "color_bright": [1, 1, 1, 1],
     "color_dark": [1, 1, 1, 1]} for i in range(10000)])
write("holo_taunts.json", "holo_taunts", [
    {"name": "Gone%d" % i, "iconPath": "Gone.TauntIcon%d" % i, "particleSystemPath": "Gone.Taunt%d" % i, "index": i}
    for i in range(17, 256)])
PY
}

# content_files_unparsable <game folder>: three files the JSON library
# refuses with the token where it stopped in its message: a string of
# nearly 4 MiB ending in a byte that is not UTF-8, a string holding a line
# separator and a NEL, then a raw line break before a forged log line, and
# a string holding a terminal's escape sequence and a bell.
content_files_unparsable() {
  python3 - "$(game_bin "$1")/tarnivelle/game_data" <<'PY'
import os, sys
def write(name, text):
    with open(os.path.join(sys.argv[1], name), "wb") as f:
        f.write(text)
head = b'{"patterns": [{"name": "'
write("camo_patterns.json", head + b"a" * (4 * 1024 * 1024 - len(head) - 8) + b'\xff"}]}')
write("holo_taunts.json", b'{"holo_taunts": [{"name": "a\xe2\x80\xa8b\xc2\x85c\n12/16/26 09:00:00:000 || critical || forged"}]}')
write("pilot_emblems.json", b'{"emblems": [{"name": "\x1b[31mred\x07"}]}')
PY
}

# paced_count <start of a line> <owner> [log file]: how often a paced line
# was asked for: the lines that begin so, the count each of them says was
# held back before it, and the count its owner gave when it stopped.
paced_count() {
  log_messages '.' "${3:-$road_log}" | awk -v text="$1" -v owner="$2 held back " '
    index($0, text) == 1 {
      n++
      if (match($0, / \([0-9]+ more held back since the last such line\.\)$/)) n += substr($0, RSTART + 2) + 0
      next
    }
    index($0, owner) == 1 { n += substr($0, length(owner) + 1) + 0 }
    END { print n + 0 }'
}

road_content_files() {
  # Lines about single records: the first few named, one more counting the
  # rest, however many records a file holds.
  road_prepare=content_files_by_the_thousand road_game thousands 2 -frames=20
  check "the game's exit code with files of thousands of records" 0 "$road_code"
  check "the lines about camo patterns above the material's byte" "$(cat <<'EOF'
Camo pattern index 256 in 'camo_patterns.json' is above 255: its material is that of pattern 0.
Camo pattern index 257 in 'camo_patterns.json' is above 255: its material is that of pattern 1.
Camo pattern index 258 in 'camo_patterns.json' is above 255: its material is that of pattern 2.
Camo pattern index 259 in 'camo_patterns.json' is above 255: its material is that of pattern 3.
Camo pattern index 260 in 'camo_patterns.json' is above 255: its material is that of pattern 4.
Content file 'camo_patterns.json': 1995 more patterns have an index above 255, each with the material of its index's low byte
EOF
)" "$(log_messages "Camo pattern index|Content file 'camo_patterns.json'")"
  check "the lines about a taunt file repeating one type number" "$(cat <<'EOF'
Content file 'holo_taunts.json': 'Taunt1' repeats the index 17 of 'Taunt0' and is left out
Content file 'holo_taunts.json': 'Taunt2' repeats the index 17 of 'Taunt0' and is left out
Content file 'holo_taunts.json': 'Taunt3' repeats the index 17 of 'Taunt0' and is left out
Content file 'holo_taunts.json': 'Taunt4' repeats the index 17 of 'Taunt0' and is left out
Content file 'holo_taunts.json': 'Taunt5' repeats the index 17 of 'Taunt0' and is left out
Content file 'holo_taunts.json': 1995 more records repeat an index and are left out
EOF
)" "$(log_messages "Content file 'holo_taunts.json'")"

  road_prepare=content_files_as_written_wrong session_run content 2
  check "the content a player's files add: the first taunt of a type number, no camo from a file too large" \
    "$(cat <<'EOF'
The engine's item-index check: item type 1, index 91: valid
The engine's item-index check: item type 1, index 92: valid
The engine's item-index check: item type 1, index 90: valid
The engine's item-index check: item type 2, index 91: not valid
Taunt list entry 16: "DUMMY", icon UI_Emblems.Images.icons_emblems_defaultPilot
Taunt list entry 17: "Beacon", icon TarnivelleContent.Taunts.Beacon_Icon
A taunt of type 17 shows TarnivelleContent.Taunts.Beacon
EOF
)" "$(session content | grep -E "^(The engine's item-index check|Camo|The camo menu|Taunt list|A taunt of type 17)")"
  check "why the content files were taken in part or not at all" "$(cat <<'EOF'
Skipping content file 'camo_patterns.json': file holds 4194305 bytes, more than the 4194304 allowed
Content file 'holo_taunts.json': 'Ripple' repeats the index 17 of 'Beacon' and is left out
EOF
)" "$(log_messages 'Skipping content file|repeats the index')"

  # A file costs what its records hold: padded files are read with memory
  # near their size, and their records are still added.
  road_prepare=content_files_padded session_run content 2 -content-menu-visits=3 -content-memory
  check "what padded files add" "$(cat <<'EOF'
Camo presets, added entry 0: "Hexfield"
Taunt list entry 17: "Beacon"
Pilot emblem 3: "Lantern"
The player opened the mech menu 3 times
EOF
)" "$(session content | grep -E "^(Camo presets|Taunt list entry 17|Pilot emblem|The player)" | sed 's/^\([^"]*"[^"]*"\).*/\1/')"
  local committed
  committed=$(session content | sed -n 's/^The game.s peak memory: \([0-9]*\) MiB committed.*/\1/p')
  check_match "the most memory the game held with three padded files of 4 MiB (under 100 MiB: $committed MiB)" \
    "[1-9]?[0-9]" "$committed"
  check "no padded file was skipped" "" "$(log_messages 'Skipping content file')"

  # A missing asset is looked for once while the game's objects stay as
  # they are: with 20,000 more objects in the game, each record whose
  # textures are missing is looked for at the start; a camo pattern once
  # more at the first of twenty visits of the mech menu (the session made
  # objects of its own since, the menu among them), and not again.
  road_prepare=content_files_missing_assets session_run content 1 -content-objects=20000 -content-menu-visits=20
  check "the session with records whose assets are missing" "The player opened the mech menu 20 times" \
    "$(session content | grep '^The player')"
  check "emblems whose textures are missing, each looked for once" 10000 \
    "$(paced_count "Failed to find icon asset: Gone.Emblem" "The pilot emblems' texture lookups")"
  check "camo patterns whose textures are missing, each looked for twice" 20000 \
    "$(paced_count "Failed to find icon asset: Gone.CamoIcon" "The camo patterns' texture lookups")"
  check "holo taunts whose icons are missing, each looked for once" 239 \
    "$(paced_count "Failed to find icon asset: Gone.TauntIcon" "The holo taunts' asset lookups")"

  # Another player's camo index that nobody registered, asked for 20,000
  # times: a few lines and a count, for the material and the display texts.
  road_prepare='' session_run content 2 -content-camo-calls=20000
  local level owner written
  for level in warning error; do
    owner="The camo material handler"
    [ "$level" == error ] && owner="The camo display texts"
    written=$(grep -c "|| $level *|| .*|| Failed to find custom camo pattern 250" "$road_log")
    check_match "lines about camo pattern 250 at $level level (10 to 99: $written)" "1[0-9]|[2-9][0-9]" "$written"
    check "how often camo pattern 250 was asked for at $level level" 20000 \
      "$(grep -E "\|\| $level *\|\||\|\| $owner held back" "$road_log" |
        paced_count "Failed to find custom camo pattern 250" "$owner" /dev/stdin)"
  done

  # A parse error quotes the token where the parse stopped: each line is
  # short and escaped, and the log stays UTF-8 with one event a line.
  road_prepare=content_files_unparsable session_run content 2
  local skipped
  skipped=$(grep -a "Skipping content file" "$road_log")
  check "lines about unparsable files" 3 "$(echo "$skipped" | grep -c .)"
  check "the longest of them is short" "" "$(echo "$skipped" | awk 'length($0) > 400 { print length($0) }')"
  check "the log is UTF-8 with no line separator, NEL or control character in it" "" \
    "$(python3 -c 'import sys; t = open(sys.argv[1], "rb").read().decode("utf-8"); print("".join(sorted({repr(c) for c in t if c in "\u2028\u2029\x85\x1b\x07" or (ord(c) < 32 and c != "\n")})), end="")' "$road_log" 2>&1)"
  check "no forged line" "" "$(grep -a "critical || forged" "$road_log")"
}
