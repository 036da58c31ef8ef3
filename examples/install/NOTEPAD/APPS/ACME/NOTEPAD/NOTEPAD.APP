YOZ sample program stand-in: a real package carries the built NOTEPAD.APP here (1.1).
