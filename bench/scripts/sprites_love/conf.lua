function love.conf(t)
  t.window.title = "sprites"
  t.window.width = 800
  t.window.height = 600
  -- SPRITES_GAMMA=1 draws as the other side does: sRGB textures and framebuffer, blending
  -- in linear light.
  t.gammacorrect = os.getenv("SPRITES_GAMMA") == "1"
  t.modules.audio = false
  t.modules.sound = false
  t.modules.joystick = false
  t.modules.physics = false
  t.modules.video = false
end
