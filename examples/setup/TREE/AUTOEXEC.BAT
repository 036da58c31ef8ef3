@ECHO OFF
REM Starts the YOZ desktop.
C:\YOZ\SYSTEM\YOZ.EXE
