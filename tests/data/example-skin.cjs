/* An example skin: a Qt style sheet, as the program reads "x/o.cjs". */
QWidget#Form1 { background-color: #dfe4ee; }
QGroupBox { border: 1px solid #7a86a8; border-radius: 4px; margin-top: 8px; }
QLabel, QCheckBox, QRadioButton { color: #1b1f4a; }
