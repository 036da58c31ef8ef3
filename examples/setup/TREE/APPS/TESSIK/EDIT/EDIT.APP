Sample editor program of the setup example (a stand-in, not a real program).
