-- LÖVE's side of the instruction count of bench/peers.sh's spawn rows: the creation of the
-- love-physics anchor scene (its world, box and N circles, made the same way), framed by
-- two rows, "spawnlove mark=begin" and "spawnlove mark=end", each of which waits for a line
-- on standard input: the runner switches its count on and off there. No step is taken,
-- and the process leaves with os.exit, so that the world's teardown at exit, which the
-- creation does not include, is left out of the run as well.
local N = tonumber(arg[2] or "2000")

local function mark(name)
  io.write("spawnlove mark=" .. name .. "\n")
  io.stdout:flush()
  io.read("*l")
end

function love.load()
  love.physics.setMeter(1)
  mark("begin")
  local t0 = love.timer.getTime()
  local world = love.physics.newWorld(0, 10, true)
  local ground = love.physics.newBody(world, 0, 0, "static")
  love.physics.newFixture(ground, love.physics.newEdgeShape(-60, 0, 60, 0))
  love.physics.newFixture(ground, love.physics.newEdgeShape(-60, 0, -60, -200))
  love.physics.newFixture(ground, love.physics.newEdgeShape(60, 0, 60, -200))
  local shape = love.physics.newCircleShape(0.5)
  local cols = 100
  for i = 0, N - 1 do
    local x = -50 + (i % cols) * 1.0 + ((math.floor(i / cols) % 2) * 0.5)
    local y = -1 - math.floor(i / cols) * 1.0
    local b = love.physics.newBody(world, x, y, "dynamic")
    love.physics.newFixture(b, shape, 1)
  end
  local t1 = love.timer.getTime()
  mark("end")
  io.write(string.format("spawnlove N=%d create_ms=%.2f bodies=%d\n", N, (t1 - t0) * 1000, world:getBodyCount()))
  io.stdout:flush()
  os.exit(0)
end
