-- Drives a headless Ardour 7 session for ardour_test.py (run by ardour7-lua,
-- which starts the "None (Dummy)" audio backend itself).
--
-- usage: ardour7-lua ardour_session.lua SESSION-FOLDER ACTION...
--
-- The actions run in order; each reports what Ardour says in lines that start
-- with "@" and hold tab-separated fields, which the Python side reads:
--   new:RATE                 a new session; the Dummy backend's inputs play
--                            uniform white noise (what "record" captures)
--   load                     open the saved session
--   record:SAMPLES           a stereo track that records the backend's noise
--                            until the transport has run SAMPLES samples; the
--                            track then plays from disk only
--   plugin:LV2|VST3:NAME     our plugin as the track's first processor
--   describe                 rate, block size, the plugin's latency, every
--                            input control's range and scale points
--   values:TAG               every input control's value
--   set:LABEL:VALUE          an input control set as a user would set it
--   tempo:BPM:NUM:DEN        the tempo map: one tempo (quarter notes) and metre
--   bounce:NAME:START:LEN    the track from sample START, LEN samples long,
--                            rendered through the plugin into new files
--   save:SNAPSHOT            the session saved (an empty name: its own state)
--   preset:LABEL             the plugin's preset of that label loaded
-- A last "@done" says every action ran; any failure stops the script with
-- "@fail<TAB>why".

local session_folder = arg[1]
local SESSION_NAME = "zarnet"
local track = nil
local insert = nil       -- our plugin's processor
local MAX_WAIT_US = 120 * 1000 * 1000   -- a hung engine, not a slow one

local function out (...)
	local fields = {}
	for i, v in ipairs ({...}) do fields[i] = tostring (v) end
	print ("@" .. table.concat (fields, "\t"))
end

local function fail (why)
	out ("fail", why)
	error (why, 0)
end

local function num (v)
	return string.format ("%.17g", v)
end

-- Polls until done() holds; an engine that stops moving altogether ends the
-- wait with a failure rather than a hang.
local function wait_for (what, done)
	local start = ARDOUR.LuaAPI.monotonic_time ()
	while not done () do
		if ARDOUR.LuaAPI.monotonic_time () - start > MAX_WAIT_US then
			fail ("Ardour never got to: " .. what)
		end
		ARDOUR.LuaAPI.usleep (5000)
	end
end

local function only_track ()
	local found = nil
	for t in Session:get_tracks ():iter () do
		if found then fail ("the session has more than one track") end
		found = t:to_track ()
	end
	return found
end

-- The plugin's input controls by the label the host shows: the index that
-- ARDOUR.LuaAPI.{get,set}_processor_param take, and the plugin's own port.
local function controls ()
	local plugin = insert:to_insert ():plugin (0)
	local found = {}
	local n = 0
	while true do
		local port, refs = plugin:nth_parameter (n, false)
		if not refs[2] then break end
		if plugin:parameter_is_input (port) then
			found[#found + 1] = { label = plugin:parameter_label (port), which = n, port = port }
		end
		n = n + 1
	end
	return found
end

local function control (label)
	for _, c in ipairs (controls ()) do
		if c.label == label then return c end
	end
	fail ("the plugin shows no control labelled " .. label)
end

local actions = {}

function actions.new (rate)
	if not AudioEngine:set_backend ("None (Dummy)", "", "") then
		fail ("no Dummy backend")
	end
	-- The Dummy backend's inputs give whatever its "device" generates.
	if AudioEngine:set_device_name ("Uniform White Noise") ~= 0 then
		fail ("the Dummy backend has no noise generator")
	end
	if not create_session (session_folder, SESSION_NAME, tonumber (rate)) then
		fail ("no session could be created in " .. session_folder)
	end
	-- Regions play as recorded: no fades at their ends.
	Session:cfg ():set_use_region_fades (false)
end

function actions.load ()
	if not load_session (session_folder, SESSION_NAME) then
		fail ("the session in " .. session_folder .. " does not load")
	end
	track = only_track ()
	if not track then fail ("the loaded session has no track") end
	insert = track:nth_plugin (0)
	if insert:isnil () then fail ("the loaded session's track has no plugin") end
	out ("loaded", insert:display_name ())
end

function actions.record (samples)
	samples = tonumber (samples)
	local list = Session:new_audio_track (2, 2, nil, 1, "Noise", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
	if list:size () ~= 1 then fail ("no stereo track") end
	track = list:front ()
	track:rec_enable_control ():set_value (1, PBD.GroupControlDisposition.NoGroup)
	Session:maybe_enable_record (false)
	Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
	wait_for ("recording " .. samples .. " samples", function ()
		return Session:actively_recording () and Session:transport_sample () >= samples
	end)
	Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
	wait_for ("stopping", function () return Session:transport_stopped () end)
	track:rec_enable_control ():set_value (0, PBD.GroupControlDisposition.NoGroup)
	wait_for ("the recording becoming a region", function ()
		return track:playlist ():n_regions () == 1
	end)
	for r in track:playlist ():region_list ():iter () do
		local files = {}
		for c = 0, r:to_audioregion ():n_channels () - 1 do
			files[#files + 1] = r:source (c):to_filesource ():path ()
		end
		out ("recorded", r:position ():samples (), r:length ():samples (), table.unpack (files))
	end
	-- The track plays what it recorded, never the backend's live noise, also
	-- while the transport stands (Ardour runs plugins then too).
	track:monitoring_control ():set_value (ARDOUR.MonitorChoice.MonitorDisk, PBD.GroupControlDisposition.NoGroup)
	Session:goto_start (false)
end

function actions.plugin (kind, name)
	local want = ({ LV2 = ARDOUR.PluginType.LV2, VST3 = ARDOUR.PluginType.VST3 })[kind]
	local id = nil
	for p in ARDOUR.LuaAPI.list_plugins ():iter () do
		if p.name == name and p.type == want then id = p.unique_id end
	end
	if not id then fail ("Ardour does not list a " .. kind .. " plugin named " .. name) end
	local proc = ARDOUR.LuaAPI.new_plugin (Session, id, want, "")
	if proc:isnil () then fail ("Ardour cannot instantiate " .. kind .. " " .. id) end
	if track:add_processor_by_index (proc, 0, nil, true) ~= 0 then
		fail ("the track does not take the plugin")
	end
	insert = proc
	out ("plugin", kind, id)
end

function actions.describe ()
	out ("rate", Session:nominal_sample_rate ())
	out ("block", Session:get_block_size ())
	out ("latency", insert:signal_latency (), insert:to_insert ():signal_latency ())
	local plugin = insert:to_insert ():plugin (0)
	for _, c in ipairs (controls ()) do
		local _, refs = plugin:get_parameter_descriptor (c.port, ARDOUR.ParameterDescriptor ())
		local d = refs[2]
		out ("control", c.label, num (d.lower), num (d.upper), num (d.normal),
		     tostring (d.enumeration), tostring (d.integer_step), tostring (d.toggled), d.rangesteps)
		for name, value in pairs (ARDOUR.LuaAPI.desc_scale_points (d)) do
			out ("scale", c.label, num (value), name)
		end
	end
end

function actions.values (tag)
	for _, c in ipairs (controls ()) do
		out ("value", tag, c.label, num (ARDOUR.LuaAPI.get_processor_param (insert, c.which)))
	end
end

function actions.set (label, value)
	local c = control (label)
	if not ARDOUR.LuaAPI.set_processor_param (insert, c.which, tonumber (value)) then
		fail ("Ardour refuses " .. value .. " for " .. label)
	end
end

function actions.tempo (bpm, numerator, denominator)
	bpm = tonumber (bpm)
	local map = Temporal.TempoMap.fetch_writable ()
	map:set_tempo (Temporal.Tempo (bpm, bpm, 4), Temporal.timepos_t (0))
	map:set_meter (Temporal.Meter (tonumber (numerator), tonumber (denominator)), Temporal.timepos_t (0))
	Temporal.TempoMap.update (map)
end

function actions.bounce (name, start, length)
	-- The track rendered offline through the plugin, as Ardour's "Bounce
	-- (with processing)" does: Ardour runs the plugin with the transport
	-- rolling from START and drops the plugin's latency from the start of
	-- the result.
	start = tonumber (start)
	local region = track:bounce_range (start, start + tonumber (length), ARDOUR.InterThreadInfo (), insert, true, name, false)
	if region:isnil () then fail ("the bounce failed") end
	local files = {}
	for c = 0, region:to_audioregion ():n_channels () - 1 do
		files[#files + 1] = region:source (c):to_filesource ():path ()
	end
	out ("bounced", name, table.unpack (files))
end

function actions.save (snapshot)
	-- A plugin takes new control values in its next run, and saves what it
	-- holds: let two whole cycles pass (the first may have begun before).
	if not ARDOUR.LuaAPI.wait_for_process_callback (2, MAX_WAIT_US / 1000) then
		fail ("the engine stopped running cycles")
	end
	if Session:save_state (snapshot, false, false, false, false, false) ~= 0 then
		fail ("the session does not save")
	end
	out ("saved", snapshot)
end

function actions.preset (label)
	local plugin = insert:to_insert ():plugin (0)
	local p = plugin:preset_by_label (label)
	if not p or not p.valid then fail ("Ardour lists no preset \"" .. label .. "\"") end
	local started = ARDOUR.LuaAPI.monotonic_time ()
	if not plugin:load_preset (p) then fail ("Ardour cannot load the preset \"" .. label .. "\"") end
	out ("preset", p.label, p.uri, ARDOUR.LuaAPI.monotonic_time () - started)
end

for i = 2, #arg do
	local parts = {}
	local rest = arg[i]
	while true do
		local at = string.find (rest, ":", 1, true)
		if not at then parts[#parts + 1] = rest break end
		parts[#parts + 1] = string.sub (rest, 1, at - 1)
		rest = string.sub (rest, at + 1)
	end
	local name = table.remove (parts, 1)
	local action = actions[name]
	if not action then fail ("no action " .. name) end
	action (table.unpack (parts))
	out ("ok", name)
end
out ("done")
