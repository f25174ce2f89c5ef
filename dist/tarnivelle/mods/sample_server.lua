-- A sample mod. Mods run only when the settings name their folder:
--
--   [tarnivelle.lua]
--   mods=mods
--
-- Every .lua file of that folder is loaded at start-up. A mod runs in its
-- own environment and must describe itself in a `modinfo` table.
modinfo = {
  name = "Sample server mod",
  version = "1.0",
  author = "tarnivelle",
}

-- When the match starts: lower the gravity, reward the first pilot, greet
-- everyone, add a bot to team 1 and stream a level in.
--
-- vntr.hook.post(function name, callback name, callback) runs the callback
-- each time the game has run that script function (package, class and
-- function joined by dots). The callback's name is the mod's own handle
-- for it (vntr.events.unregister(event, name) removes it again).
vntr.hook.post("VantorGame.R_TeamDeathmatch.StartMatch", "sample_match_started", function(args)
  -- Players are named by their identifier; find it from the pilot's name.
  local ann = vntr.server.PlayerIdFromName("Ann")
  if ann == "" then
    print("no pilot named Ann in this match")
    return
  end
  print("the match started; Ann's identifier is", ann)

  -- Gravity of the world (the game's default is -520).
  vntr.server.GameSetGravity(-260)

  -- Scores are whole numbers: 10, not 10.5.
  vntr.server.PlayerSetScore(ann, 10)
  print("Ann's score is now", tostring(vntr.server.PlayerGetScore(ann)))

  -- A line for every player.
  vntr.server.Broadcast("Low gravity match: jump!")

  -- GameAddbot(team, bot flag, bot value, name): every argument may be left
  -- out; team 255 lets the game choose.
  if vntr.server.GameAddbot(1, true, -1, "Sparky") then
    print("a bot joined:", vntr.server.PlayerIdFromName("Sparky"))
  end

  -- Level names hold only letters, digits, "_" and "-".
  vntr.server.GameStreamInLevel("VS-Arena_Lights", true)
end)
