-- The reference side of the sprite drawing benchmark (bench/sprites.sh):
--   love bench/scripts/sprites_love MODE COUNT WARMUP SECONDS
-- MODE "draw" draws COUNT moving 32x32 sprites of one texture one call each, "batch" through
-- one SpriteBatch refilled every frame, "empty" nothing; "draw4" and "batch4" draw them
-- turned, of four textures taken in turn, one call each or through one SpriteBatch of an
-- array image of the four (its layers). SPRITES_GAMMA=1 (conf.lua) turns gamma correction
-- on. After WARMUP seconds it prints
-- "bench window begin", counts the frames of the next SECONDS, prints
-- "bench window end frames <n>" and quits.
local mode = arg[2] or "draw"
local count = tonumber(arg[3] or "1000")
local warmup = tonumber(arg[4] or "1")
local seconds = tonumber(arg[5] or "5")
local W, H, S = 800, 600, 32
local image, batch
local images = {}
local four = mode == "draw4" or mode == "batch4"
local xs, ys, vxs, vys, rs = {}, {}, {}, {}, {}
local started, began, frames, ended

function love.load()
  io.stdout:setvbuf("no")
  -- The same four gradients as the other side's sprite.png to sprite4.png.
  local gradients = {
    function(x, y) return x / (S - 1), y / (S - 1), 0.5, 1 end,
    function(x, y) return 0.9, x / (S - 1), y / (S - 1), 1 end,
    function(x, y) return y / (S - 1), 0.9, x / (S - 1), 1 end,
    function(x, y) return x / (S - 1), y / (S - 1), 0.9, 1 end,
  }
  local datas = {}
  for k = 1, 4 do
    datas[k] = love.image.newImageData(S, S)
    datas[k]:mapPixel(gradients[k])
    images[k] = love.graphics.newImage(datas[k])
  end
  image = images[1]
  love.math.setRandomSeed(1)
  if mode == "empty" then count = 0 end
  for i = 1, count do
    xs[i], ys[i] = love.math.random() * (W - S), love.math.random() * (H - S)
    vxs[i], vys[i] = (love.math.random() * 2 - 1) * 200, (love.math.random() * 2 - 1) * 200
    rs[i] = four and math.rad(((i - 1) * 37) % 360) or 0
  end
  if mode == "batch" then
    batch = love.graphics.newSpriteBatch(image, math.max(count, 1), "stream")
    for i = 1, count do batch:add(xs[i], ys[i]) end
  elseif mode == "batch4" then
    batch = love.graphics.newSpriteBatch(love.graphics.newArrayImage(datas), math.max(count, 1), "stream")
    for i = 1, count do batch:addLayer((i - 1) % 4 + 1, xs[i], ys[i], rs[i]) end
  end
  started = love.timer.getTime()
end

function love.update(dt)
  for i = 1, count do
    local x, y = xs[i] + vxs[i] * dt, ys[i] + vys[i] * dt
    if x < 0 or x > W - S then vxs[i] = -vxs[i] end
    if y < 0 or y > H - S then vys[i] = -vys[i] end
    xs[i], ys[i] = x, y
  end
  if mode == "batch" then
    for i = 1, count do batch:set(i, xs[i], ys[i]) end
  elseif mode == "batch4" then
    for i = 1, count do batch:setLayer(i, (i - 1) % 4 + 1, xs[i], ys[i], rs[i]) end
  end
  local now = love.timer.getTime()
  if not began and now - started >= warmup then
    began, frames = now, 0
    print("bench window begin")
  elseif began and not ended and now - began >= seconds then
    print(string.format("bench window end frames %d", frames))
    ended = now
  elseif ended and now - ended >= 1 then
    -- The runner reads this process's CPU time when the row arrives: stay until then.
    love.event.quit(0)
  end
end

function love.draw()
  if mode == "draw" then
    for i = 1, count do love.graphics.draw(image, xs[i], ys[i]) end
  elseif mode == "draw4" then
    for i = 1, count do love.graphics.draw(images[(i - 1) % 4 + 1], xs[i], ys[i], rs[i]) end
  elseif batch then
    love.graphics.draw(batch)
  end
  if began and not ended then frames = frames + 1 end
end
